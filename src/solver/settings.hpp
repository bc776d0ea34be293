// The constant per-program settings a run is made with.
#pragma once

#include "methods/method.hpp"
#include "screening/screen_matrix.hpp"
#include "solver/program_settings.hpp"

namespace itersolve {

enum class IterationLayout { plain, spaced };

// The iteration method a program runs.
enum class Method { gauss_seidel, jacobi };

// "Gauss-Seidel" or "Jacobi": the method's name in help texts and pictures.
const char* method_name(Method method);
// The routine that carries out the method.
MethodRoutine method_routine(Method method);

struct SolverSettings {
    const char* program_name;
    const char* data_file_name;
    const char* report_file_name;
    const char* iterations_prompt;
    IterationLayout iteration_layout;
    Method method;
    ScreeningKind screening;
};

// The four programs' settings (succdisp_settings, simdisp_settings,
// succdisp1_settings, simdisp1_settings) are declared in
// solver/program_settings.hpp, which the entry files include alone.

}  // namespace itersolve

// The constant per-program settings a run is made with.
#pragma once

#include "methods/method.hpp"
#include "screening/screen_matrix.hpp"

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

extern const SolverSettings succdisp_settings;   // Gauss-Seidel, full screening
extern const SolverSettings simdisp_settings;    // Jacobi, full screening
extern const SolverSettings succdisp1_settings;  // Gauss-Seidel, reduced screening, spaced table
extern const SolverSettings simdisp1_settings;   // Jacobi, reduced screening

}  // namespace itersolve

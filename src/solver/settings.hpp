// The constant per-program settings a run is made with.
#pragma once

#include "screening/screen_matrix.hpp"
#include "methods/method.hpp"

namespace itersolve {

enum class IterationLayout { plain, spaced };

struct SolverSettings {
    const char* program_name;
    const char* data_file_name;
    const char* report_file_name;
    const char* iterations_prompt;
    IterationLayout iteration_layout;
    MethodRoutine method_routine;
    ScreeningKind screening;
};

extern const SolverSettings succdisp_settings;   // Gauss-Seidel, full screening
extern const SolverSettings simdisp_settings;    // Jacobi, full screening
extern const SolverSettings succdisp1_settings;  // Gauss-Seidel, reduced screening, spaced table
extern const SolverSettings simdisp1_settings;   // Jacobi, reduced screening

}  // namespace itersolve

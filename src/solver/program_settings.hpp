// The four solver programs' settings, declared by name only: enough for an
// entry file to hand its program's settings on, without the definition of
// SolverSettings and the method and screening headers it brings
// (solver/settings.hpp).
#pragma once

namespace itersolve {

struct SolverSettings;

extern const SolverSettings succdisp_settings;   // Gauss-Seidel, full screening
extern const SolverSettings simdisp_settings;    // Jacobi, full screening
extern const SolverSettings succdisp1_settings;  // Gauss-Seidel, reduced screening, spaced table
extern const SolverSettings simdisp1_settings;   // Jacobi, reduced screening

}  // namespace itersolve

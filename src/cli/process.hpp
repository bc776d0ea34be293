// The five programs as processes: each entry program's main() hands its
// arguments here, and the command runs on the real console (descriptors 0,
// 1 and 2), the working folder and the machine's memory.  The returned
// value is the process's exit status.
#pragma once

#include "solver/program_settings.hpp"

namespace itersolve {

int solver_process_main(const SolverSettings& settings, int argc, char** argv);
int plot_process_main(int argc, char** argv);

}  // namespace itersolve

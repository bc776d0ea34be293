// simdisp1 — Jacobi, reduced screening: Input1.dat -> Output91.dat
#include "cli/process.hpp"

int main(int argc, char** argv) { return itersolve::solver_process_main(itersolve::simdisp1_settings, argc, argv); }

// simdisp — Jacobi, full screening: Input.dat -> Output2.dat
#include "cli/process.hpp"

int main(int argc, char** argv) { return itersolve::solver_process_main(itersolve::simdisp_settings, argc, argv); }

// succdisp — Gauss-Seidel, full screening: Input.dat -> OutputGS2.dat
#include "cli/process.hpp"

int main(int argc, char** argv) { return itersolve::solver_process_main(itersolve::succdisp_settings, argc, argv); }

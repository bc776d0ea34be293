// succdisp1 — Gauss-Seidel, reduced screening, spaced table: Input1.dat -> OutputGS92.dat
#include "cli/process.hpp"

int main(int argc, char** argv) { return itersolve::solver_process_main(itersolve::succdisp1_settings, argc, argv); }

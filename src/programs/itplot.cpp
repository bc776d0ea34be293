// itplot — the convergence of Gauss-Seidel and Jacobi on one system, as an SVG picture
#include "cli/process.hpp"

int main(int argc, char** argv) { return itersolve::plot_process_main(argc, argv); }

/*
 * Supplies the method names, the choice of iteration routine, and the constant settings of four
 * programs. Each settings record pairs a program name with its default data and report files, its
 * iterations prompt, its table layout, its method and its screening kind.
 */
#include "solver/settings.hpp"

#include "methods/gauss_seidel.hpp"
#include "methods/jacobi.hpp"

namespace itersolve {
namespace {
// Gauss-Seidel programs ask with this wording and Jacobi programs with the next one.
constexpr const char* kGaussPrompt = "Please key in number of iterations required.";
constexpr const char* kJacobiPrompt = "Please key in the number of iterations required.";
}  // namespace

// Any value other than gauss_seidel yields the Jacobi name.
const char* method_name(Method method) { return method == Method::gauss_seidel ? "Gauss-Seidel" : "Jacobi"; }

// As with the name, any value other than gauss_seidel selects the Jacobi routine.
MethodRoutine method_routine(Method method) { return method == Method::gauss_seidel ? gauss_seidel : jacobi; }

const SolverSettings succdisp_settings{"succdisp",      "Input.dat",           "OutputGS2.dat", kGaussPrompt,
                                        IterationLayout::plain, Method::gauss_seidel, ScreeningKind::full};
const SolverSettings simdisp_settings{"simdisp",       "Input.dat",            "Output2.dat", kJacobiPrompt,
                                       IterationLayout::plain, Method::jacobi,       ScreeningKind::full};
// Only succdisp1 uses the spaced iteration layout; both "1" programs read Input1.dat and use the
// reduced screening.
const SolverSettings succdisp1_settings{"succdisp1",     "Input1.dat",          "OutputGS92.dat", kGaussPrompt,
                                         IterationLayout::spaced, Method::gauss_seidel, ScreeningKind::reduced};
const SolverSettings simdisp1_settings{"simdisp1",      "Input1.dat",          "Output91.dat", kJacobiPrompt,
                                        IterationLayout::plain, Method::jacobi,       ScreeningKind::reduced};

}  // namespace itersolve

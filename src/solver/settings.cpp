#include "solver/settings.hpp"

#include "methods/gauss_seidel.hpp"
#include "methods/jacobi.hpp"

namespace itersolve {
namespace {
constexpr const char* kGaussPrompt = "Please key in number of iterations required.";
constexpr const char* kJacobiPrompt = "Please key in the number of iterations required.";
}  // namespace

const SolverSettings succdisp_settings{"succdisp",      "Input.dat",           "OutputGS2.dat", kGaussPrompt,
                                        IterationLayout::plain, gauss_seidel,      ScreeningKind::full};
const SolverSettings simdisp_settings{"simdisp",       "Input.dat",            "Output2.dat", kJacobiPrompt,
                                       IterationLayout::plain, jacobi,     ScreeningKind::full};
const SolverSettings succdisp1_settings{"succdisp1",     "Input1.dat",          "OutputGS92.dat", kGaussPrompt,
                                         IterationLayout::spaced, gauss_seidel,    ScreeningKind::reduced};
const SolverSettings simdisp1_settings{"simdisp1",      "Input1.dat",          "Output91.dat", kJacobiPrompt,
                                        IterationLayout::plain, jacobi,    ScreeningKind::reduced};

}  // namespace itersolve

// The convergence picture: the norm of the change between successive
// iterates of both methods drawn against the iteration number.
//
// The picture is a self-contained SVG: a logarithmic y axis, one polyline
// per method (one point per iteration, its exact values in the data-norms
// attribute; past a long run the points its thinning kept, their iterations
// in a data-iterations attribute beside them), the tolerance as a dashed line, each method's last iteration
// ringed, axis labels and a legend.  A change of exactly zero cannot sit on a
// logarithmic axis: it is drawn at the bottom edge with a square marker; a
// change that is not a positive finite number (NaN, infinite, or no
// comparable component at all) is drawn at the top edge with a cross.  Both
// are explained in the legend when they occur; with many iterations the
// markers thin out so that the lines stay readable.
#pragma once

#include <string>

#include "plot/convergence_trace.hpp"

namespace itersolve {

std::string convergence_svg(const ConvergenceComparison& comparison);

}  // namespace itersolve

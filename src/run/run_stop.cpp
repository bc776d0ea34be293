/*
 * Builds the line an interrupted run ends with: SIGINT, SIGTERM and SIGHUP by name, any other
 * signal by its number.
 */
#include "run/run_stop.hpp"

#include <csignal>

namespace itersolve {

std::string interruption_message(int signal_number) {
    const char* name = nullptr;
    switch (signal_number) {
        case SIGINT: name = "SIGINT"; break;
        case SIGTERM: name = "SIGTERM"; break;
        case SIGHUP: name = "SIGHUP"; break;
        default: break;
    }
    // Signal 10, for example, gives "Interrupted by signal 10."
    return "Interrupted by " + (name ? std::string(name) : "signal " + std::to_string(signal_number)) + ".";
}

}  // namespace itersolve

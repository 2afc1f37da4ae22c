// The paired capture alone on the simulated cameras' 20 fps clock: the rate of pairs and of each
// camera's frames, and the frames lost and pairs mismatched, as this machine's load allows.
#pragma once

// Runs the capture for `seconds` and prints its figures; false when the cameras do not start.
bool PrintCaptureRate(int seconds);

#pragma once

// One function per figure of bench-web, each printing its figure and its goal
// line; false when the figure could not be measured.
bool bridgeCallFigure();

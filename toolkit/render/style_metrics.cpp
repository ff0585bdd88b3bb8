// SPDX-License-Identifier: MIT
#include "toolkit/render/style_metrics.h"

// Defines the process-wide drawing state, starting with no theme.
const Theme* current_theme = nullptr;
// Until overwritten, rounded_style is false.
StyleMetrics style_metrics = default_style_metrics;

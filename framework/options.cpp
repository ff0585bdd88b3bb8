#include "framework/options.h"
// Placeholder: the parser is being written.
AppOptions app_options;
int parse_common_options(int, char**, const AppIdentity&, AppOptions&) { return parse_continue; }
std::string build_usage_text(const std::string&, const std::string&, const std::vector<std::string>&) { return {}; }
int report_option_error(const AppIdentity&, const std::string&) { return parse_usage_error; }

/*
 * Turns an errno value into its text through std::generic_category's message.
 */
#include "core/error_text.h"

#include <system_error>

std::string ErrorText(int error) { return std::error_code(error, std::generic_category()).message(); }

#pragma once
// The text of an errno value, safe on any thread (strerror is not).
#include <string>

std::string ErrorText(int error);

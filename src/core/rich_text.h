#pragma once
// Texts from outside the program (device names from the USB descriptor, file
// paths, error texts) shown where the toolkit takes rich text, such as a
// tooltip: a text that looks like markup is escaped, so that it shows as the
// characters it is and never as markup (an image of any size, a table).
#include <string>
#include <string_view>

// The text unchanged when it holds no '<' (the toolkit reads it as plain);
// otherwise as rich text that shows exactly these characters, line breaks kept.
std::string PlainTip(std::string_view text);

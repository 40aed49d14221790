/*
 * Escapes the four markup characters inside a whitespace-keeping paragraph, so rich-text widgets
 * show such text literally.
 */
#include "core/rich_text.h"

std::string PlainTip(std::string_view text) {
    if (text.find('<') == std::string_view::npos) return std::string(text);
    std::string html = "<p style=\"white-space:pre\">";
    for (char c : text) {
        switch (c) {
        case '<': html += "&lt;"; break;
        case '>': html += "&gt;"; break;
        case '&': html += "&amp;"; break;
        case '"': html += "&quot;"; break;
        default: html += c;
        }
    }
    return html + "</p>";
}

#pragma once

#include "runtime/string/str.h"

// Text made safe to stand between HTML tags, keeping its line breaks and indentation. Quotes are left as they
// are, so this is not for the value of an attribute.
str get_html_text(const str& text);

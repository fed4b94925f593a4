// text.h: UTF-8 validity, the test that decides whether outside bytes count as text.
#pragma once
#include <string_view>

namespace kelvo {
bool is_valid_utf8(std::string_view bytes);
}

// check_public_url.cpp: exits with 0 when argv[1] parses as an absolute URL, else prints the error.
#include <cstdio>

#include "foundation/url.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::puts("no address given");
    return 2;
  }
  kelvo::UrlParseResult result = kelvo::parse_url(argv[1]);
  if (!result.url) {
    std::puts(result.error.c_str());
    return 1;
  }
  return 0;
}

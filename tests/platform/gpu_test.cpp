// The render-node check that decides whether views composite on the GPU.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/posix/gpu.h"

using kelvo::platform::posix::has_render_node;

TEST(RenderNode, OnlyARenderNodeCounts) {
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("kelvo-gpu-test-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  struct Case {
    const char* name;
    std::vector<const char*> entries;
    bool found;
  };
  // Only renderD followed by a number counts: the bare prefix, a non-numeric tail and a leading
  // extra character all give false.
  const Case cases[] = {
      {"no folder", {}, false},
      {"a card without a render node", {"card0", "by-path"}, false},
      {"names that only look like one", {"renderD", "renderDx", "xrenderD128"}, false},
      {"a render node", {"card0", "renderD128"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path dir = root / c.name;
    // The "no folder" case leaves the directory absent, so the check runs on a missing path and
    // must answer false.
    if (!c.entries.empty()) std::filesystem::create_directories(dir);
    // The entries are empty regular files, so has_render_node gives its answer from the names
    // alone.
    for (const char* entry : c.entries) std::ofstream(dir / entry) << "";
    EXPECT_EQ(has_render_node(dir), c.found);
  }
  std::filesystem::remove_all(root);
}

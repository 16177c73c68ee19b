#include <mimalloc.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

// The program's small allocations come from mimalloc, linked in place of glibc's allocator; a
// change of the link line that loses it would slow every load of a large record severalfold.
TEST(Allocator, MallocAndNewComeFromMimalloc) {
  void* p = std::malloc(24);
  auto s = std::make_unique<std::string>(100, 'x');
  EXPECT_TRUE(mi_is_in_heap_region(p));
  EXPECT_TRUE(mi_is_in_heap_region(s->data()));
  std::free(p);
}

// The program fills the slots the modules manager asks its neighbours through when the features
// start; these tests run the manager with them filled the same way.
#include "music/service.h"

#include <gtest/gtest.h>

namespace {

class ProgramSlots : public ::testing::Environment {
 public:
  void SetUp() override { tw::music::fill_engine_slots(); }
};

[[maybe_unused]] const auto* const kProgramSlots = ::testing::AddGlobalTestEnvironment(new ProgramSlots);

}  // namespace

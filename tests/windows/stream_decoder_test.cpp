// The stream decoder (attached/stream_decoder.h): output that the decoder still holds after a
// call that filled the staging buffer is delivered by the next read.
#include <gtest/gtest.h>

#include <string>

#include "attached/stream_decoder.h"
#include "launcher/launch_state.h"
#include "tests/windows/support/extraction_fixtures.h"
#include "tests/windows/support/temporary_directory.h"

namespace {

TEST(StreamDecoderTest, OutputHeldByTheDecoderAfterAFullStagingBufferIsDelivered) {
  // Run-length blocks: 4 input bytes decode to up to 128 KiB. The first decoder call fills the
  // staging buffer exactly (100 + 130,972 bytes) while the decoder still holds the last 100
  // bytes of the second block; the next read must call it again to get them. (zstd 1.5.7 leaves
  // the last input byte unconsumed in this state, so the call is due on either count.)
  std::string stream = FrameBuilder().repeat('x', 100).repeat('a', kStagingBufferSize).finish();
  std::string data = attachedDataOf({{LastEntry, kStagingBufferSize + 100, u"f"}}, stream);
  TemporaryDirectory temp(L"extraction_staging");
  prepareExtraction(data, temp.path() / "run");
  DecompressionState& state = g_launchState.decompression;

  std::string first(kStagingBufferSize, '\0');
  ASSERT_TRUE(readDecompressed(reinterpret_cast<uint8_t*>(first.data()), first.size()));
  EXPECT_TRUE(first == std::string(100, 'x') + std::string(kStagingBufferSize - 100, 'a'));
  ASSERT_TRUE(state.lastCallFilledStaging);
  ASSERT_EQ(state.staging.pos, state.staging.size);

  std::string second(100, '\0');
  ASSERT_TRUE(readDecompressed(reinterpret_cast<uint8_t*>(second.data()), second.size()));
  EXPECT_EQ(second, std::string(100, 'a'));
  releaseDecompressionState();
}

}  // namespace

/*
 * Tests that take returns every path appended since the last take, in order and with duplicates,
 * and leaves the list empty for the next take.
 */
#include "state/pending_open_files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace korvelin::state {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(PendingOpenFiles, TakeReturnsEveryHandOverInOrderAndEmptiesTheList) {
    PendingOpenFiles pending;
    EXPECT_THAT(pending.take(), IsEmpty());

    pending.append({"/docs/a.pdf", "/docs/b.pdf"});
    pending.append({"/docs/c.pdf", "/docs/a.pdf"});
    // The repeated a.pdf is kept, not merged with the first.
    EXPECT_THAT(pending.take(), ElementsAre("/docs/a.pdf", "/docs/b.pdf", "/docs/c.pdf", "/docs/a.pdf"));
    EXPECT_THAT(pending.take(), IsEmpty());

    pending.append({"/docs/d.pdf"});
    EXPECT_THAT(pending.take(), ElementsAre("/docs/d.pdf"));
}

}  // namespace
}  // namespace korvelin::state

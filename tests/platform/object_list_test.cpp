/*
 * Checks the order, walks and emptying of a CObList. The elements are stack objects declared
 * before the list, so they outlive it.
 */
#include "platform/object_list.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct CNumber : CObject {
    explicit CNumber(int v) : value(v) {}
    int value;
};

TEST(CObListTest, KeepsOrderAndWalksFromTheHead) {
    CNumber one(1), two(2), three(3);
    CObList list;
    EXPECT_EQ(list.GetHeadPosition(), POSITION(0));
    list.AddTail(&one);
    list.AddTail(&two);

    std::vector<int> seen;
    POSITION pos = list.GetHeadPosition();
    while (pos != 0) {
        seen.push_back(static_cast<CNumber*>(list.GetNext(pos))->value);
        // GetNext has already moved pos on to the second element here; the third, appended now,
        // must still be reached before pos becomes 0.
        if (seen.size() == 1) {
            list.AddTail(&three);  // positions survive appends
        }
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(list.GetCount(), 3);

    seen.clear();
    for (CObject* element : list) {
        seen.push_back(static_cast<CNumber*>(element)->value);
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));

    list.RemoveAll();
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_TRUE(list.IsEmpty());
}

}  // namespace

#include "main.h"

#include "test/chainbuilder.h"
#include "test/testutil.h"

#include "txdb.h"

#include <gtest/gtest.h>

namespace {

class ChainState : public TestDataDir
{
};

} // namespace

TEST_F(ChainState, ExtendsTheTip)
{
    CTestNode node(dir / "node");
    CChainBuilder builder;
    ASSERT_TRUE(builder.Extend(10));
    SCOPED_LOCK(cs_main);
    EXPECT_EQ(nBestHeight, 10);
    EXPECT_EQ(pCoinsCache->GetBestBlock(), pindexTip);
}

// The two tool windows over the real services table and scheme: a channel
// change re-runs the node's chain, "Применить" re-blends the node, and both
// refresh the board.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QCheckBox>
#include <QCoreApplication>
#include <QPointer>
#include <QComboBox>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include "CombineFrm.h"
#include "HostServices.h"
#include "LayersFrm.h"
#include "PluginManager.h"
#include "SchemeManager.h"

using namespace mv;

namespace {

// Filled by InitServices in SetUp. The filter reaches image data only through this table, as a
// loaded plug-in would.
MvServices g_table{};

// Inverts the channels of its mask, through the services table as a plug-in does.
class InvertFilter final : public MvFilter {
 public:
  std::string GetAuthor() override { return ""; }
  std::string GetCompany() override { return ""; }
  std::string GetRights() override { return ""; }
  std::string GetWebAddress() override { return ""; }
  std::string GetEmail() override { return ""; }
  std::string GetIdentifier() override { return "F_Invert"; }
  bool Initialize() override { return true; }
  bool Finalize() override { return true; }
  bool SupportsChannels() override { return true; }
  bool UsesChannelMask() override { return true; }
  // Mask bit c selects byte c of the pixel: mask 5 gives 0xFF00FF. Because XOR undoes itself,
  // applying the same mask twice restores the pixel.
  bool ApplyChannels(int image, std::uint8_t mask) override {
    PixelColumns p = g_table.GetImagePixels(image);
    MvPixel bits = 0;
    for (int c = 0; c < 3; ++c)
      if (mask & (1 << c)) bits |= 0xFFu << (8 * c);
    for (int x = 0; x < g_table.GetImageWidth(image); ++x)
      for (int y = 0; y < g_table.GetImageHeight(image); ++y) p[x][y] ^= bits;
    return true;
  }
  bool Apply(int, int) override { return false; }
  std::string GetName() override { return "invert"; }
};

class Registry : public TPluginManager {
 public:
  // The single filter sits at index 0, which is the index every ApplyFilter call in these tests
  // uses.
  Registry() { Filters.push_back(TPlugin{nullptr, new InvertFilter}); }
  ~Registry() override { RemoveFilter(0); }
};

class Board final : public HostWindow {
 public:
  void* MainWindowHandle() override { return nullptr; }
  void* BoardWindowHandle() override { return nullptr; }
  // Counting refreshes lets each test check that one edit redraws the board exactly once.
  void RefreshBoard() override { ++refreshes; }
  void ShowProgress(bool) override {}
  void SetProgressMin(int) override {}
  void SetProgressMax(int) override {}
  void SetProgressPosition(int) override {}
  void ShowStatus(const std::string&, int) override {}
  int refreshes = 0;
};

class RealScheme : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InitServices(&g_table));
    registry.Services = &g_table;
    scheme.PluginManager = &registry;
    // The forms find the registry, scheme and board through Host(). TearDown clears it so that no
    // later test sees pointers to this fixture's destroyed members.
    Host() = HostContext{&registry, &scheme, &board};
  }
  void TearDown() override { Host() = HostContext{}; }

  void AddPixel(MvPixel colour) {
    MvPixel column[1] = {colour};
    MvPixel* columns[1] = {column};
    // One column of one pixel makes a 1×1 image.
    scheme.AddImage(columns, 1, 1);
  }
  MvPixel Pixel(int image) { return scheme.GetPixels(image)[0][0]; }

  Registry registry;
  TSchemeManager scheme;
  Board board;
};

TEST_F(RealScheme, LayersChangeReRunsTheChain) {
  AddPixel(0x302010);
  scheme.ApplyFilter(0, 0);
  scheme.ApplyFilter(0, 0);
  ASSERT_EQ(Pixel(0), 0x302010u);  // inverted twice

  auto* f = new TLayersForm;
  f->Services = &g_table;
  f->Image = 0;
  f->show();
  f->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(f));
  // Two entries in the combo box, one per filter applied in the chain.
  ASSERT_EQ(f->ComboBox1->count(), 2);
  ASSERT_TRUE(f->CheckBox2->isChecked());
  // CheckBox2 is the green channel: the click turns entry 0's mask from 7 to 5.
  QTest::mouseClick(f->CheckBox2, Qt::LeftButton, {}, QPoint(8, f->CheckBox2->height() / 2));
  EXPECT_EQ(scheme.GetFilterChannels(0, 0), 5);
  EXPECT_EQ(scheme.GetFilterChannels(0, 1), 7);
  // Entry 0 now flips 0xFF00FF: 0x302010 becomes 0xCF20EF. Entry 1 flips everything: the result is
  // 0x30DF10.
  EXPECT_EQ(Pixel(0), 0x30DF10u);  // red and blue inverted twice, green once
  EXPECT_EQ(board.refreshes, 1);
  delete f;
}

TEST_F(RealScheme, LayersButtonsMoveAndRemoveEntriesThroughTheOpenersEdits) {
  AddPixel(0x302010);
  scheme.ApplyFilter(0, 0);
  scheme.ApplyFilter(0, 0);
  scheme.ApplyFilter(0, 0);
  // Masks are now 1, 7, 4, and the window opens on entry 0.
  scheme.SetFilterChannels(0, 0, 1);
  scheme.SetFilterChannels(0, 2, 4);

  auto* f = new TLayersForm;
  f->Services = &g_table;
  f->Image = 0;
  std::vector<std::string> edits;
  f->OnRemoveEntry = [&](int image, int k) {
    edits.push_back("remove " + std::to_string(k));
    return scheme.RemoveFilter(image, k);
  };
  f->OnMoveEntry = [&](int image, int k, int to) {
    edits.push_back("move " + std::to_string(k) + " " + std::to_string(to));
    return scheme.MoveFilter(image, k, to);
  };
  f->show();
  f->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(f));
  ASSERT_TRUE(f->RemoveButton->isVisible());
  EXPECT_FALSE(f->EarlierButton->isEnabled()) << "the first entry cannot go earlier";
  EXPECT_TRUE(f->LaterButton->isEnabled());

  QTest::mouseClick(f->LaterButton, Qt::LeftButton);
  EXPECT_EQ(edits, (std::vector<std::string>{"move 0 1"}));
  // After "move 0 1" the masks read 7, 1, 4.
  EXPECT_EQ(scheme.GetFilterChannels(0, 1), 1) << "the entry moved with its mask";
  EXPECT_EQ(f->ComboBox1->currentIndex(), 1) << "the moved entry stays chosen";
  EXPECT_TRUE(f->CheckBox1->isChecked());
  // Entry 1 has mask 1, so only the red box (CheckBox1) is ticked.
  EXPECT_FALSE(f->CheckBox2->isChecked());

  // Removing the chosen entry 1 leaves masks 7 and 4. Re-running from the base flips 0xFFFFFF and
  // then 0xFF0000.
  QTest::mouseClick(f->RemoveButton, Qt::LeftButton);
  ASSERT_EQ(scheme.GetChainLength(0), 2);
  EXPECT_EQ(scheme.GetFilterChannels(0, 0), 7);
  EXPECT_EQ(scheme.GetFilterChannels(0, 1), 4);
  EXPECT_EQ(Pixel(0), 0x302010u ^ 0xFFFFFFu ^ 0xFF0000u) << "re-run from the base";
  EXPECT_EQ(f->ComboBox1->count(), 2);

  QPointer<TLayersForm> alive(f);
  QTest::mouseClick(f->RemoveButton, Qt::LeftButton);
  // Two more removals empty the chain, which brings back the original pixel.
  QTest::mouseClick(f->RemoveButton, Qt::LeftButton);
  EXPECT_EQ(scheme.GetChainLength(0), 0);
  EXPECT_EQ(Pixel(0), 0x302010u);
  // The window deletes itself through a deferred delete. Processing those events is what lets the
  // QPointer become null, and that is why the test does not delete f.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(alive.isNull()) << "nothing left to edit: the window goes";
}

TEST_F(RealScheme, CombineAppliesTheRatio) {
  AddPixel(0x0000C8);
  AddPixel(0x000064);
  scheme.AddBlendedImage(0, 1, 50, false);
  ASSERT_TRUE(scheme.IsGenerated(2));

  auto* f = new TCombineForm;
  f->Services = &g_table;
  f->Image = 2;
  f->show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(f));
  EXPECT_EQ(f->TrackBar->value(), 50);
  // Moving the slider alone does not touch the scheme; the ratio changes only when Button1 applies
  // it.
  f->TrackBar->setValue(0);
  EXPECT_EQ(scheme.GetBlendRatio(2), 50);
  QTest::mouseClick(f->Button1, Qt::LeftButton);
  // Slider 0 becomes ratio 100, which gives the first source's colour alone.
  EXPECT_EQ(scheme.GetBlendRatio(2), 100);
  EXPECT_EQ(Pixel(2), 0x0000C8u);  // the first source alone
  EXPECT_EQ(board.refreshes, 1);
  delete f;
}

}  // namespace

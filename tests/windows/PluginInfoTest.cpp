// The plug-in information window over a registry of in-process plug-ins:
// the list holds loaders then filters, and a click shows the seven rows of
// the plug-in at that position.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "FakeServices.h"
#include "PluginInfoFrm.h"
#include "PluginManager.h"

using namespace mv;
using namespace mv::test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// A registry filled directly, without libraries. It owns what it is given
// (removal deletes through the virtual destructor) and removes it when it goes.
class InProcessRegistry : public TPluginManager {
 public:
  // Removing index 0 until the list is empty deletes each plug-in. Removal runs through the
  // manager because the plug-ins were pushed directly, with no library handle.
  ~InProcessRegistry() override {
    while (GetLoaderCount() > 0) RemoveLoader(0);
    while (GetFilterCount() > 0) RemoveFilter(0);
  }
  // The null first member stands for "no library"; the registry takes ownership of the pointer.
  void Add(MvFilter* f) { Filters.push_back(TPlugin{nullptr, f}); }
  void Add(MvLoader* l) { Loaders.push_back(TPlugin{nullptr, l}); }
};

std::vector<std::string> Items(const QListWidget& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.count(); ++i) out.push_back(list.item(i)->text().toStdString());
  return out;
}

std::vector<std::string> Rows(const QTableWidget& grid) {
  std::vector<std::string> out;
  for (int r = 0; r < grid.rowCount(); ++r)
    out.push_back(grid.item(r, 0)->text().toStdString() + "=" + grid.item(r, 1)->text().toStdString());
  return out;
}

void ClickItem(QListWidget* list, int row) {
  // visualItemRect is in viewport coordinates, which is why the click goes to the viewport and not
  // to the list itself.
  const QRect r = list->visualItemRect(list->item(row));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
}

class PluginInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    // The four-argument filter supplies author and e-mail itself; the empty e-mail later shows as
    // the "Почта=" row with no value.
    registry.Add(new FakeFilter("F_Shatter", "Разбиение", "автор фильтра", ""));
    registry.Add(new FakeFilter("F_Blur", "Размытие"));
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  }
  InProcessRegistry registry;
  // Declared after the registry, the form is built after it and destroyed before it, so the form
  // never outlives the plug-ins it lists.
  TPluginInfoForm form{&registry};
};

TEST_F(PluginInfo, FirstFilterWithoutLoadersShowsItsSevenRows) {
  EXPECT_EQ(form.windowTitle(), "Плагины");
  EXPECT_EQ(form.size(), QSize(353, 328));
  EXPECT_EQ(form.ValueListEditor1->horizontalHeaderItem(0)->text(), "Свойство");
  EXPECT_EQ(form.ValueListEditor1->horizontalHeaderItem(1)->text(), "Значение");
  EXPECT_TRUE(form.Button1->isDefault());

  // The form was shown with an empty list; items appear only once FillList runs.
  form.FillList();
  EXPECT_THAT(Items(*form.ListBox1), ElementsAre("Разбиение", "Размытие"));
  // Filling the list does not fill the grid. Rows appear only once an item is chosen.
  EXPECT_EQ(form.ValueListEditor1->rowCount(), 0);
  ClickItem(form.ListBox1, 0);
  EXPECT_THAT(Rows(*form.ValueListEditor1),
              ElementsAre("Тип=Фильтр", "Идентификатор=F_Shatter", "Автор=автор фильтра", "Компания=компания",
                          "Права=rights", "Интернет=web", "Почта="));
}

TEST_F(PluginInfo, LoadersComeFirst) {
  registry.Add(new FakeLoader("L_Png", "Изображения PNG"));
  form.FillList();
  // The loader was added last, yet it is listed first: list position 1 is now the first filter,
  // not the second.
  EXPECT_THAT(Items(*form.ListBox1), ElementsAre("Изображения PNG", "Разбиение", "Размытие"));
  ClickItem(form.ListBox1, 0);
  EXPECT_THAT(Rows(*form.ValueListEditor1),
              ElementsAre("Тип=Загрузчик", "Идентификатор=L_Png", "Автор=loader author", "Компания=loader company",
                          "Права=loader rights", "Интернет=loader web", "Почта=loader mail"));
  ClickItem(form.ListBox1, 1);
  ASSERT_EQ(form.ValueListEditor1->rowCount(), 7);
  EXPECT_EQ(Rows(*form.ValueListEditor1)[0], "Тип=Фильтр");
  EXPECT_EQ(Rows(*form.ValueListEditor1)[1], "Идентификатор=F_Shatter");
  // The keyboard moves the details too.
  QTest::keyClick(form.ListBox1, Qt::Key_Down);
  EXPECT_EQ(Rows(*form.ValueListEditor1)[1], "Идентификатор=F_Blur");
}

TEST_F(PluginInfo, RefillingSelectsNothingAndKeepsTheLastDetails) {
  form.FillList();
  ClickItem(form.ListBox1, 1);
  const auto shown = Rows(*form.ValueListEditor1);
  ASSERT_EQ(shown.size(), 7u);
  // accept() hides the form without destroying it, so it can be refilled and shown again.
  form.accept();

  form.FillList();
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_EQ(form.ListBox1->count(), 2);
  EXPECT_THAT(form.ListBox1->selectedItems(), IsEmpty());
  // The grid still holds the rows from before the refill, even though nothing is selected now.
  EXPECT_EQ(Rows(*form.ValueListEditor1), shown);
}

TEST_F(PluginInfo, GridSplitsAtTheFirstEqualsSign) {
  // Only the first '=' separates name from value, so "a=b" stays whole. "Почта=" gives an empty
  // value rather than no row.
  form.AddRow("Права=a=b");
  form.AddRow("Почта=");
  EXPECT_EQ(form.ValueListEditor1->item(0, 0)->text(), "Права");
  EXPECT_EQ(form.ValueListEditor1->item(0, 1)->text(), "a=b");
  EXPECT_EQ(form.ValueListEditor1->item(1, 1)->text(), "");
}

// A plug-in's texts are shown as they are, and one longer than 200
// characters cut with "…" (a megabyte of text would freeze the grid).
TEST_F(PluginInfo, LongValuesAreShownCut) {
  const QString markup = "<b>Автор</b>";
  form.AddRow("Идентификатор=" + markup + QString(1000000, QChar(0x044F)));
  form.AddRow("Автор=" + markup);
  // The markup "<b>Автор</b>" is 12 characters, so 188 copies of the filler follow it to make 200,
  // then the ellipsis. The markup is shown as literal text.
  EXPECT_EQ(form.ValueListEditor1->item(0, 1)->text(), markup + QString(200 - markup.size(), QChar(0x044F)) + "…");
  EXPECT_EQ(form.ValueListEditor1->item(1, 1)->text(), markup);
}

}  // namespace

/*
 * Registers a scene factory that, each time it runs, makes a new source list inside a navigation
 * controller; the list's table and cells are set up by a view builder, and the segue reaches the
 * scene by name.
 */
#include "ui/interface/QXScopeSourceSelectScene.h"

#include "platform/ui/controller/NavigationController.h"
#include "platform/ui/graphics/Font.h"
#include "platform/ui/widgets/Label.h"
#include "platform/ui/widgets/TableView.h"
#include "ui/interface/QXSceneColors.h"
#include "ui/panels/ScopeSourceSelectTableViewController.h"

namespace QXScopeSourceSelectScene {
namespace {

constexpr plat::Size kScopeSourceListSize{200, 5 * 44.0};
constexpr double kScopeSourceFontSize = 14.0;

}  // namespace

void registerScene(const std::string& storyboard) {
    plat::Storyboard::registerScene(
        storyboard, {kScene,
                      [](const plat::Storyboard&) {
                          auto list = std::make_shared<ScopeSourceSelectTableViewController>();
                          list->setTitle("Scope Source");
                          list->setViewBuilder([](plat::ViewController& vc) {
                              auto table = std::make_shared<plat::TableView>(plat::Rect{{0, 0}, kScopeSourceListSize});
                              table->setBackgroundColor(QXSceneColors::kPanel);
                              // The identifier comes from the controller class, so the two cannot
                              // drift apart. The closure holds the controller by reference and
                              // must not outlive it.
                              table->registerCell(ScopeSourceSelectTableViewController::kCellIdentifier, [&vc](const std::string& id) {
                                  auto cell = std::make_shared<plat::TableViewCell>(plat::TableViewCellStyle::defaultStyle, id);
                                  cell->setBackgroundColor(plat::Color::clear());
                                  cell->textLabel()->setFont(plat::Font::named("dotmatrix", kScopeSourceFontSize));
                                  // Read as each cell is made, not in the builder body, where the
                                  // table is not yet the controller's view.
                                  cell->textLabel()->setTextColor(vc.view().tintColor());
                                  return cell;
                              });
                              vc.setView(table);
                          });
                          auto nav = std::make_shared<plat::NavigationController>(list);
                          // Adds 44 to the list's 5 * 44 = 220, giving 200 by 264, so the
                          // navigation controller has room beyond the list.
                          nav->setPreferredContentSize({kScopeSourceListSize.width, kScopeSourceListSize.height + 44.0});
                          return nav;
                      },
                      {}});
}

// TZ1EditorScene writes out its own popover segue with these names, anchored at
// "scopeSourceButton", so renaming here means changing it there too.
plat::SegueDefinition segue() {
    plat::SegueDefinition s;
    s.identifier = kSegue;
    s.kind = plat::SegueKind::popover;
    s.destination = kScene;
    return s;
}

}  // namespace QXScopeSourceSelectScene

// The workspace's view tree, built once, and the header items for the
// standard and the small window.
#include <algorithm>

#include "web/BrowsingNavigation.h"
#include "workspace/WorkspaceController.h"

namespace mrf {
namespace {

// Replaces the label's whole attribute list with a single font attribute, so attributes set
// earlier, such as a colour, are dropped; setLabelColour sets font and colour together.
void setLabelFont(Gtk::Label& label, const Pango::FontDescription& font) {
  Pango::AttrList attributes;
  auto attribute = Pango::Attribute::create_attr_font_desc(font);
  attributes.insert(attribute);
  label.set_attributes(attributes);
}

void setLabelColour(Gtk::Label& label, const Pango::FontDescription& font, double red, double green, double blue,
                    double alpha) {
  Pango::AttrList attributes;
  auto fontAttribute = Pango::Attribute::create_attr_font_desc(font);
  attributes.insert(fontAttribute);
  // Channels given from 0 to 1 are scaled to Pango's 16-bit range: 1 becomes 65535, and 0.82
  // becomes 53738 after truncation.
  auto colour = Pango::Attribute::create_attr_foreground(static_cast<guint16>(red * 65535),
                                                         static_cast<guint16>(green * 65535),
                                                         static_cast<guint16>(blue * 65535));
  attributes.insert(colour);
  auto alphaAttribute = Pango::Attribute::create_attr_foreground_alpha(static_cast<guint16>(alpha * 65535));
  attributes.insert(alphaAttribute);
  label.set_attributes(attributes);
}

// Secondary text uses the theme's dim-label class rather than a fixed colour, so it follows light
// and dark themes.
void secondaryLabel(Gtk::Label& label) { label.add_css_class("dim-label"); }

// The workspace's rules, once per display. A search entry's CSS node is
// "entry.search" (there is no "searchentry" node), and its text and icons are
// child nodes: the rules name them through the field's own classes.
void installWorkspaceStyle(Gtk::Widget& widget) {
  // Built once per process by the immediately called lambda; the light and dark surface colours
  // are read at that first call and fixed into the CSS text.
  static const Glib::RefPtr<Gtk::CssProvider> provider = [] {
    const auto surface = [](QuietAppearance appearance) {
      return std::string(QuietUI::rgba(QuietPalette::surface().resolve(appearance)).to_string());
    };
    auto made = Gtk::CssProvider::create();
    made->load_from_data(
        // System font 14 at the large control size.
        "entry.mrf-search-field, entry.mrf-search-field > text { font-size: 14px; }"
        "entry.mrf-search-field { min-height: 30px; }"
        // Not bezeled, no background, no focus ring: the search bar draws the frame.
        "entry.mrf-plain-field, entry.mrf-plain-field:focus, entry.mrf-plain-field:focus-within,"
        "entry.mrf-plain-field:hover, entry.mrf-plain-field:backdrop {"
        " background: none; background-color: transparent; border: none; border-radius: 0;"
        " box-shadow: none; outline: none; outline-width: 0; }"
        // A panel is its popover's whole content: none of the theme's padding
        // round it, and the contents and arrow in the panel's own surface
        // colour, so no ring of the theme's popover colour shows (Adwaita's
        // dark one is lighter than the panel). "mrf-dark" follows the panel.
        "popover.mrf-panel-popover > contents { padding: 0; }"
        "popover.mrf-panel-popover > contents, popover.mrf-panel-popover > arrow { background-color: " +
        surface(QuietAppearance::light) +
        "; }"
        "popover.mrf-panel-popover.mrf-dark > contents, popover.mrf-panel-popover.mrf-dark > arrow {"
        " background-color: " +
        surface(QuietAppearance::dark) + "; }");
    return made;
  }();
  // Displays that already carry the provider, so more widgets on the same display add nothing.
  static std::vector<GdkDisplay*> styled;
  auto display = widget.get_display();
  // With no display nothing is registered, and a later call from a widget with a display does it.
  if (!display || std::find(styled.begin(), styled.end(), display->gobj()) != styled.end()) return;
  styled.push_back(display->gobj());
  // One above application priority, so these rules override providers added at application
  // priority.
  Gtk::StyleContext::add_provider_for_display(display, provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
}

void setSearchFieldLook(Gtk::SearchEntry& field, const Glib::ustring& placeholder, const Glib::ustring& accessible) {
  field.property_placeholder_text() = placeholder;
  QuietAccessibility::setLabel(field, accessible);
  field.add_css_class("mrf-search-field");
  // Registers the workspace CSS on the field's display so the mrf-search-field rules take effect.
  installWorkspaceStyle(field);
}

void plainSearchField(Gtk::SearchEntry& field) {
  // Adds the class whose rules strip the entry's background, border and focus ring.
  field.add_css_class("mrf-plain-field");
  // No search button: the entry's leading magnifying glass goes (the search bar
  // has its own symbol); the clear icon stays.
  if (auto* first = field.get_first_child(); first && dynamic_cast<Gtk::Image*>(first)) first->set_visible(false);
}

// Cross-axis alignment of a box's children, as a stack view's alignment.
void alignArranged(Gtk::Box& box, Gtk::Align align) {
  // A horizontal box gets valign and a vertical one halign. Only children present at the call are
  // touched, so callers run it after their last append.
  const bool horizontal = box.get_orientation() == Gtk::Orientation::HORIZONTAL;
  for (auto* child = box.get_first_child(); child; child = child->get_next_sibling()) {
    if (horizontal) {
      child->set_valign(align);
    } else {
      child->set_halign(align);
    }
  }
}

void setSizeComponent(Gtk::Widget& widget, std::optional<int> width, std::optional<int> height) {
  int w = -1, h = -1;
  // An omitted component keeps the current request: (248, nullopt) on a request of -1 by 32 gives
  // 248 by 32, and passing -1 unsets that axis.
  widget.get_size_request(w, h);
  widget.set_size_request(width ? *width : w, height ? *height : h);
}

}  // namespace

Gtk::Widget* WorkspaceController::keep(std::shared_ptr<Gtk::Widget> view) {
  // The controller keeps a reference for its own lifetime, so the widget outlives the raw pointer
  // handed back for appending.
  ownedViews_.push_back(view);
  return view.get();
}

// An icon-only 32 by 32 button whose title doubles as tooltip and accessible label, with
// identifier "control-" plus the symbol, such as "control-xmark"; the action goes through weakly.
std::shared_ptr<QuietButton> WorkspaceController::button(const std::string& title, const std::string& symbol,
                                                         void (WorkspaceController::*action)()) {
  auto made = std::make_shared<QuietButton>();
  made->setTitle(title);
  made->setAction(weakly(action));
  QuietUI::configure(*made, symbol, 15);
  made->setIdentifier("control-" + symbol);
  made->setToolTip(title);
  made->setAccessibilityLabel(title);
  made->setImagePosition(QuietImagePosition::imageOnly);
  made->setFixedSize(32, 32);
  return made;
}

// Order matters: the search bar is built before buildSearchPage places it, the search page is
// overlaid before the footer (a floating footer is inserted after searchPage), and the dock and
// banner come after so their overlays draw on top.
void WorkspaceController::buildLayout() {
  // 1. Stack and header.
  root.set_child(stack);
  stack.set_spacing(0);
  stack.set_halign(Gtk::Align::FILL);
  // A fixed 44-pixel header height; width follows the stack.
  header.set_size_request(-1, 44);
  header.set_hexpand(true);
  header.setLeading(&headerLeading);
  header.setTrailing(&headerTrailing);
  for (Gtk::Box* side : {&headerLeading, &headerTrailing}) {
    side->set_spacing(4);
    side->set_valign(Gtk::Align::CENTER);
  }
  // The leading side's inset: 88 in the standard window, and installHeader sets 78 in the small
  // one; the callback applies the constant only while active.
  headerLeadingInset = std::make_shared<LayoutConstraint>(
      "headerLeading.leading", 88,
      [this](double constant, bool active) {
        if (active) header.setLeadingInset(constant);
      },
      true);
  stack.append(header);

  // 2-4. The bars.
  buildFindBar();
  buildFailureBar();
  buildSearchBar();

  // 5. Bars start hidden; their borders come from the surface refresh.
  for (QuietSurfaceStack* bar : {&searchBar, &findBar, &errorBar}) {
    bar->refreshSurface();
    bar->set_visible(false);
  }

  // 6. The web view and its host.
  Gtk::Widget& page = browser->widget();
  page.set_hexpand(true);
  page.set_vexpand(true);
  browserHost.set_child(page);
  browserHost.set_vexpand(true);
  browserHost.set_hexpand(true);
  // The web-view host never requests less than 220 pixels of height.
  browserHost.set_size_request(-1, 220);
  // Top to bottom the stack holds header, failure bar, find bar and web-view host, then the footer
  // that buildFooter appends.
  stack.append(errorBar);
  stack.append(findBar);
  stack.append(browserHost);
  for (Gtk::Widget* arranged : {static_cast<Gtk::Widget*>(&header), static_cast<Gtk::Widget*>(&errorBar),
                                static_cast<Gtk::Widget*>(&findBar), static_cast<Gtk::Widget*>(&browserHost)}) {
    arranged->set_halign(Gtk::Align::FILL);
  }

  // 7.
  buildSearchPage();
  buildFooter();
  // 8.
  buildContextDock();
  // 9.
  buildDownloadBanner();

  // Panel popovers get the class the CSS provider paints with the surface colour, and the provider
  // is registered on their display.
  for (Gtk::Popover* popover : {&focusPopover, &readingPopover}) {
    popover->add_css_class("mrf-panel-popover");
    installWorkspaceStyle(*popover);
  }
}

void WorkspaceController::buildFindBar() {
  findBar.setOrientation(Gtk::Orientation::HORIZONTAL);
  findBar.setSpacing(8);
  findBar.setEdgeInsets(6, 16, 6, 16);
  // The expanding spacer pushes the field, status and buttons to the trailing edge.
  auto spacer = std::make_shared<Gtk::Box>();
  spacer->set_hexpand(true);
  findBar.append(*keep(spacer));

  setSearchFieldLook(findField, "查找笔记文字", "查找笔记文字");
  installFindField();
  // About 320 points wide at most, and free to narrow in the small window
  // (at its minimum width the field leaves room for the status beside it).
  findField.set_hexpand(false);
  // The field requests between 6 and 28 characters of width.
  findField.set_width_chars(6);
  findField.set_max_width_chars(28);
  findBar.append(findField);

  setLabelFont(findStatus, QuietUI::systemFont(12));
  secondaryLabel(findStatus);
  // Measured once the font is set, so the reserved width matches what the label draws.
  reserveFindStatusWidth();
  findBar.append(findStatus);

  findBar.append(*keep(button("上一处", "chevron.up", &WorkspaceController::findPrevious)));
  findBar.append(*keep(button("下一处", "chevron.down", &WorkspaceController::findNext)));
  findBar.append(*keep(button("关闭查找", "xmark", &WorkspaceController::closeFind)));
  // Runs after the last of the six children is appended, so each is centred vertically.
  alignArranged(findBar.stack(), Gtk::Align::CENTER);
}

void WorkspaceController::buildFailureBar() {
  errorBar.setOrientation(Gtk::Orientation::HORIZONTAL);
  errorBar.setSpacing(16);
  errorBar.setEdgeInsets(12, 18, 12, 18);

  // The four labels stack in an expanding column, so the action buttons keep their natural width.
  auto column = std::make_shared<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
  column->set_hexpand(true);
  for (Gtk::Label* label : {&errorTitle, &errorQuery, &errorGuidance, &errorDetails}) {
    label->set_xalign(0);
    label->set_halign(Gtk::Align::START);
    column->append(*label);
  }
  setLabelFont(errorTitle, QuietUI::systemFont(14, Pango::Weight::SEMIBOLD));
  setLabelFont(errorQuery, QuietUI::systemFont(12));
  secondaryLabel(errorQuery);
  // Two lines, then an ellipsis; showFailure puts the full keyword in the tooltip.
  errorQuery.set_lines(2);
  errorQuery.set_ellipsize(Pango::EllipsizeMode::END);
  errorQuery.set_visible(false);
  setLabelFont(errorGuidance, QuietUI::systemFont(12));
  secondaryLabel(errorGuidance);
  setLabelFont(errorDetails, QuietUI::monospacedFont(11));
  secondaryLabel(errorDetails);
  errorDetails.set_ellipsize(Pango::EllipsizeMode::END);
  errorDetails.set_visible(false);
  // Selectable so the technical details can be copied.
  errorDetails.set_selectable(true);
  errorBar.append(*keep(column));

  errorActions.set_spacing(8);
  // The primary button runs recoverPage, whose branches match the title showFailure gives it.
  errorPrimary.setAction(weakly(&WorkspaceController::recoverPage));
  QuietUI::configure(errorPrimary);
  // Text only: no image, an outlined style and a red tint.
  errorPrimary.setImage({});
  errorPrimary.setQuietStyle(QuietButton::Style::outlined);
  errorPrimary.setContentTintColor(QuietUI::red());
  errorActions.append(errorPrimary);

  auto browserButton = std::make_shared<QuietButton>();
  browserButton->setTitle("在浏览器打开");
  browserButton->setAction(weakly(&WorkspaceController::openInBrowser));
  QuietUI::configure(*browserButton, std::string("arrow.up.right.square"), 15);
  browserButton->setImagePosition(QuietImagePosition::imageLeading);
  errorActions.append(*keep(browserButton));
  // The raw pointer lets showFailure and showNotice toggle the button, while keep owns the object.
  openInBrowserButton_ = browserButton.get();

  QuietUI::configure(errorMore, std::string("ellipsis"), 15);
  errorMore.setImagePosition(QuietImagePosition::imageOnly);
  errorMore.setToolTip("更多恢复选项");
  errorMore.setAccessibilityLabel("更多恢复选项");
  errorMore.setAction(weakly(&WorkspaceController::showErrorMenu));
  errorActions.append(errorMore);

  auto dismiss = button("收起提示", "xmark", &WorkspaceController::dismissFailure);
  // Same arrangement as the browser button: raw pointer for toggling, ownership through keep.
  dismissFailureButton_ = dismiss.get();
  errorActions.append(*keep(dismiss));
  errorBar.append(errorActions);
  // Starts in the standard arrangement; setSmallWindow switches it.
  applyFailureBarMode(false);
}

void WorkspaceController::applyFailureBarMode(bool small) {
  // Small: text above and a row of actions beneath at the leading edge, details up to 3 lines.
  // Standard: text and a column of actions side by side, actions at the trailing edge, details up
  // to 6 lines. Alignment is reapplied because alignArranged's axis follows each box's
  // orientation.
  if (small) {
    errorBar.setOrientation(Gtk::Orientation::VERTICAL);
    alignArranged(errorBar.stack(), Gtk::Align::START);
    errorActions.set_orientation(Gtk::Orientation::HORIZONTAL);
    errorActions.set_spacing(6);
    alignArranged(errorActions, Gtk::Align::CENTER);
    errorActions.set_halign(Gtk::Align::START);
    errorDetails.set_lines(3);
  } else {
    errorBar.setOrientation(Gtk::Orientation::HORIZONTAL);
    alignArranged(errorBar.stack(), Gtk::Align::START);
    errorActions.set_orientation(Gtk::Orientation::VERTICAL);
    errorActions.set_spacing(8);
    alignArranged(errorActions, Gtk::Align::END);
    errorActions.set_halign(Gtk::Align::END);
    errorDetails.set_lines(6);
  }
}

void WorkspaceController::buildSearchBar() {
  searchBar.setOrientation(Gtk::Orientation::HORIZONTAL);
  searchBar.setSpacing(8);
  searchBar.setEdgeInsets(8, 14, 8, 10);
  // Marks this surface as the search control.
  searchBar.setSearchControl(true);

  setSearchFieldLook(searchField, "搜索，或粘贴小红书分享文字", "编辑当前搜索");
  plainSearchField(searchField);
  // Return in the field submits, just as the submit button does.
  searchField.signal_activate().connect(weakly(&WorkspaceController::submitSearch));
  searchField.set_hexpand(true);
  searchBar.append(searchField);

  searchProgress.set_visible(false);
  // Tooltip and accessible label tell that editing or closing cancels the parse.
  searchProgress.set_tooltip_text("正在解析分享笔记；编辑内容或关闭可取消");
  QuietAccessibility::setLabel(searchProgress, "正在解析分享笔记；编辑内容或关闭可取消");
  searchBar.append(searchProgress);

  // Tinted by the kit, so the symbol follows the appearance like the labels.
  auto leading = std::make_shared<QuietImageView>();
  // Without the symbol the view stays empty but still takes its 18 by 18 request.
  if (auto symbol = QuietUI::symbol("magnifyingglass", 16)) leading->setImage(symbol);
  leading->setTint(QuietPalette::secondaryLabel());
  leading->set_name("search-leading-symbol");
  leading->set_size_request(18, 18);
  leading->setSize(16, 16);
  // Prepended so it sits before the field, in place of the entry's magnifier that plainSearchField
  // hides.
  searchBar.prepend(*keep(leading));
}

void WorkspaceController::buildSearchPage() {
  // 1. The editor page over the web view.
  searchPage.set_name("pure-search-page");
  searchPage.set_visible(false);
  searchPage.set_halign(Gtk::Align::FILL);
  searchPage.set_valign(Gtk::Align::FILL);
  // Overlaid on the web-view host and hidden until the search editor is shown.
  browserHost.add_overlay(searchPage);

  // 2-5. The column: logo, then the bar with its feedback line 6 below it.
  auto column = std::make_shared<Gtk::Box>(Gtk::Orientation::VERTICAL, 24);
  column->set_halign(Gtk::Align::FILL);
  searchLogo_.set_content_fit(Gtk::ContentFit::CONTAIN);
  searchLogo_.set_size_request(90, 40);
  // can_shrink lets the picture go below its natural size so it fits the 90 by 40 box.
  searchLogo_.set_can_shrink(true);
  // Scaled into a 90 by 40 box whatever the picture's own size.
  searchLogoBin_.setChild(&searchLogo_);
  searchLogoBin_.setMaximumWidth(90);
  searchLogoBin_.setMaximumHeight(40);
  searchLogoBin_.set_halign(Gtk::Align::CENTER);
  QuietAccessibility::setLabel(searchLogo_, "Marrowfinch");
  // Loaded only with a resource folder and a regular file at that path; the error_code overload
  // keeps a filesystem error from throwing and leaves the picture empty.
  if (resourceFolder_) {
    const auto logo = *resourceFolder_ / "Web" / "assets" / "brand-logo.png";
    std::error_code ignored;
    if (std::filesystem::is_regular_file(logo, ignored)) searchLogo_.set_filename(logo.string());
  }
  column->append(searchLogoBin_);

  auto barGroup = std::make_shared<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
  // A 54-pixel height, so the corner radius of 27 set at the end makes both ends fully round.
  searchBar.set_size_request(-1, 54);
  searchBar.set_halign(Gtk::Align::FILL);
  barGroup->append(searchBar);
  setLabelFont(searchFeedback, QuietUI::systemFont(12));
  secondaryLabel(searchFeedback);
  searchFeedback.set_visible(false);
  searchFeedback.set_halign(Gtk::Align::FILL);
  searchFeedback.set_xalign(0);
  searchFeedback.set_name("search-feedback");
  barGroup->append(searchFeedback);
  column->append(*keep(barGroup));

  // 9. Centred, 20 above the middle, page width minus 24, at most 640.
  searchColumnBin_.setChild(keep(column));
  searchColumnBin_.setMaximumWidth(640);
  searchColumnBin_.set_halign(Gtk::Align::FILL);
  searchColumnBin_.set_valign(Gtk::Align::CENTER);
  searchColumnBin_.set_margin_start(12);
  searchColumnBin_.set_margin_end(12);
  // With centred alignment, a 40-pixel bottom margin lifts the column's centre by half of it; side
  // margins of 12 give the page width minus 24.
  searchColumnBin_.set_margin_bottom(40);
  searchPage.append(searchColumnBin_);

  // 6. Close button, top right.
  auto close = button("关闭搜索编辑", "xmark", &WorkspaceController::closeSearch);
  close->set_halign(Gtk::Align::END);
  close->set_valign(Gtk::Align::START);
  close->set_margin_end(16);
  // Close button 16 in from the right and 12 down from the top of the search page.
  close->set_margin_top(12);
  searchPage.append(*keep(close));

  // 7. Submit button.
  QuietUI::configure(searchSubmit);
  searchSubmit.setImage({});
  searchSubmit.setImagePosition(QuietImagePosition::noImage);
  searchSubmit.setQuietStyle(QuietButton::Style::text);
  searchSubmit.setContentTintColor(QuietUI::red());
  searchSubmit.setToolTip("搜索（回车）");
  searchSubmit.setAccessibilityLabel("提交搜索");
  // A fixed 76 by 36 text button with a red tint and no image.
  searchSubmit.setFixedSize(76, 36);
  searchSubmit.setHandler(weakly(&WorkspaceController::submitSearch));
  searchBar.append(searchSubmit);
  // Submit is the last child, so this covers the symbol, field, progress and submit.
  alignArranged(searchBar.stack(), Gtk::Align::CENTER);

  // 8.
  searchBar.setCornerRadius(27);
}

void WorkspaceController::buildFooter() {
  // 1.
  footer.set_name("workspace-bottom-navigation");
  // A 46-pixel bar appended after the web-view host, so it sits at the stack's bottom.
  footer.set_size_request(-1, 46);
  footer.set_halign(Gtk::Align::FILL);
  footer.refreshSurface();
  stack.append(footer);

  // 2.
  footerItems.set_spacing(4);
  // Homogeneous, so every navigation button gets the same width.
  footerItems.set_homogeneous(true);
  footerBin_.set_hexpand(true);
  footerBin_.set_valign(Gtk::Align::FILL);
  footer.append(footerBin_);

  // 3. Anchored in the bar: centred, the bar's width minus 16, at most 650.
  anchoredFooterConstraints = {
      std::make_shared<LayoutConstraint>("footerItems.centerX=footer.centerX", 0,
                                         [this](double, bool active) {
                                           // Each LayoutConstraint pairs a name and constant with
                                           // a callback that turns them into GTK properties when
                                           // activated or deactivated.
                                           if (active) footerItems.set_halign(Gtk::Align::FILL);
                                         }),
      std::make_shared<LayoutConstraint>("footerItems.centerY=footer.centerY", 0,
                                         [this](double, bool active) {
                                           if (active) footerItems.set_valign(Gtk::Align::CENTER);
                                         }),
      std::make_shared<LayoutConstraint>("footerItems.width<=footer.width-16", -16,
                                         [this](double constant, bool active) {
                                           // The constant -16 gives the bin a margin of 8 on each
                                           // side; when deactivated, the margins return to 0.
                                           const int inset = active ? static_cast<int>(-constant / 2) : 0;
                                           footerBin_.set_margin_start(inset);
                                           footerBin_.set_margin_end(inset);
                                         }),
      std::make_shared<LayoutConstraint>("footerItems.width<=650", 650,
                                         [this](double constant, bool active) {
                                           // The bin's width cap is 650 while active and none
                                           // otherwise.
                                           footerBin_.setMaximumWidth(active ? std::optional<int>(
                                                                                   static_cast<int>(constant))
                                                                             : std::nullopt);
                                         }),
      std::make_shared<LayoutConstraint>("footerItems.width=footer.width-16@750", -16, nullptr),
  };
  // 4. Floating over the page: centred, 14 above the host's bottom, 248 by 32.
  floatingFooterConstraints = {
      std::make_shared<LayoutConstraint>("footerItems.centerX=browserHost.centerX", 0,
                                         [this](double, bool active) {
                                           if (active) footerItems.set_halign(Gtk::Align::CENTER);
                                         }),
      std::make_shared<LayoutConstraint>("footerItems.bottom=browserHost.bottom-14", -14,
                                         [this](double constant, bool active) {
                                           // The constant -14 becomes a 14-pixel bottom margin
                                           // with the items pinned to the host's bottom;
                                           // deactivated, the margin clears and valign stays as it
                                           // was.
                                           footerItems.set_margin_bottom(active ? static_cast<int>(-constant) : 0);
                                           if (active) footerItems.set_valign(Gtk::Align::END);
                                         }),
      std::make_shared<LayoutConstraint>("footerItems.width=248", 248,
                                         [this](double constant, bool active) {
                                           // Width 248 while active and -1 otherwise; the height
                                           // is left alone, and the next constraint does the same
                                           // for height.
                                           setSizeComponent(footerItems, active ? static_cast<int>(constant) : -1,
                                                            std::nullopt);
                                         }),
      std::make_shared<LayoutConstraint>("footerItems.height=32", 32,
                                         [this](double constant, bool active) {
                                           setSizeComponent(footerItems, std::nullopt,
                                                            active ? static_cast<int>(constant) : -1);
                                         }),
  };
  // Places the items in the bar with the anchored set active.
  moveFooterItems(false);

  // 5. One button per navigation entry.
  for (const auto& entry : BrowsingNavigation::items()) {
    // One button per BrowsingNavigation entry, in its order; footerButtons maps each id to its
    // button and keep owns it.
    auto made = std::make_shared<QuietActionButton>();
    made->setTitle(entry.title);
    QuietUI::configure(*made, entry.symbol, 16);
    made->setQuietStyle(QuietButton::Style::text);
    made->setImagePosition(QuietImagePosition::imageLeading);
    made->setFont(QuietUI::systemFont(12));
    made->setIdentifier("footer-" + entry.id);
    made->setToolTip(entry.title);
    made->setAccessibilityLabel(entry.title);
    made->setFixedSize(std::nullopt, 32);
    made->set_valign(Gtk::Align::CENTER);
    // Each handler captures its own entry id by value and does nothing once the controller is
    // gone.
    made->setHandler([alive = watch(), this, id = entry.id] {
      if (alive.lock()) activateFooter(id);
    });
    footerItems.append(*made);
    footerButtons[entry.id] = made.get();
    keep(made);
  }
}

void WorkspaceController::moveFooterItems(bool floating) {
  if (floating) {
    // Already in the target parent means nothing to do, so repeated calls neither re-add the
    // overlay nor re-activate constraints.
    if (footerItemsParent_ == FooterParent::host) return;
    // The old set is deactivated before reparenting and the new one activated after, so the
    // callbacks act on the widget in its new parent.
    LayoutConstraint::deactivate(anchoredFooterConstraints);
    // A widget has one parent, so it leaves the bin before joining the overlay.
    footerBin_.setChild(nullptr);
    browserHost.add_overlay(footerItems);
    // Above the search page, below the floating buttons.
    gtk_widget_insert_after(GTK_WIDGET(footerItems.gobj()), GTK_WIDGET(browserHost.gobj()),
                            GTK_WIDGET(searchPage.gobj()));
    LayoutConstraint::activate(floatingFooterConstraints);
    footerItemsParent_ = FooterParent::host;
  } else {
    if (footerItemsParent_ == FooterParent::bar) return;
    LayoutConstraint::deactivate(floatingFooterConstraints);
    // Removed from the overlay only when it was floating.
    if (footerItemsParent_ == FooterParent::host) browserHost.remove_overlay(footerItems);
    footerBin_.setChild(&footerItems);
    LayoutConstraint::activate(anchoredFooterConstraints);
    footerItemsParent_ = FooterParent::bar;
  }
}

void WorkspaceController::buildContextDock() {
  // A weak pointer, so the scroll closures do not keep the web view alive.
  auto weakBrowser = std::weak_ptr<WebViewPort>(browser);
  // Wheel steps become the page's own line step (40 pixels), as a wheel over
  // the page itself would scroll.
  auto scrollPage = [weakBrowser](double dx, double dy) {
    // One wheel step down (dy 1) scrolls the page by 40 pixels.
    if (auto page = weakBrowser.lock()) page->scrollBy(dx * 40, dy * 40);
  };

  // The two dock buttons in a table; the loop gives both the toolbar look, a 36 by 36 size and
  // scroll pass-through.
  struct Floating {
    QuietFloatingButton& button;
    const char* symbol;
    const char* label;
    const char* identifier;
    void (WorkspaceController::*action)();
  } floating[] = {
      {recommendButton, "arrow.clockwise", "刷新当前页面", "refresh-current-page",
       &WorkspaceController::refreshRecommendations},
      {topButton, "arrow.up.to.line", "回到顶部", "scroll-to-top", &WorkspaceController::scrollToTop},
  };
  for (auto& f : floating) {
    f.button.setTitle("");
    QuietUI::configure(f.button, std::string(f.symbol), 16);
    f.button.setQuietStyle(QuietButton::Style::toolbar);
    f.button.setImagePosition(QuietImagePosition::imageOnly);
    f.button.setToolTip(f.label);
    f.button.setAccessibilityLabel(f.label);
    f.button.setIdentifier(f.identifier);
    f.button.setAction(weakly(f.action));
    f.button.setFixedSize(36, 36);
    f.button.setOnScroll(scrollPage);
  }

  contextDock.set_name("context-navigation-dock");
  contextDock.set_spacing(8);
  // Top button above refresh; the dock sits bottom right, 16 in from the host's edges, and its
  // 36-pixel width reappears in the banner's fallback limit.
  contextDock.append(topButton);
  contextDock.append(recommendButton);
  alignArranged(contextDock, Gtk::Align::CENTER);
  contextDock.set_halign(Gtk::Align::END);
  contextDock.set_valign(Gtk::Align::END);
  contextDock.set_margin_end(16);
  contextDock.set_margin_bottom(16);
  browserHost.add_overlay(contextDock);

  // Top-right download button, hidden until shown elsewhere, with the same scroll pass-through.
  QuietUI::configure(videoDownloadButton, std::string("arrow.down.to.line"), 14);
  videoDownloadButton.setTitle("下载视频");
  videoDownloadButton.setImagePosition(QuietImagePosition::imageLeading);
  videoDownloadButton.setIdentifier("download-current-video");
  videoDownloadButton.setAction(weakly(&WorkspaceController::downloadVideo));
  videoDownloadButton.setToolTip("下载当前视频");
  videoDownloadButton.setAccessibilityLabel("下载视频");
  videoDownloadButton.setFixedSize(std::nullopt, 36);
  videoDownloadButton.setOnScroll(scrollPage);
  videoDownloadButton.set_visible(false);
  videoDownloadButton.set_halign(Gtk::Align::END);
  videoDownloadButton.set_valign(Gtk::Align::START);
  videoDownloadButton.set_margin_end(16);
  videoDownloadButton.set_margin_top(16);
  browserHost.add_overlay(videoDownloadButton);
}

void WorkspaceController::buildDownloadBanner() {
  downloadBanner.set_name("media-download-status");
  downloadBanner.set_spacing(10);
  // Dark appearance, which is why the labels are drawn white.
  QuietUI::setAppearance(downloadBanner, QuietAppearance::dark);

  auto column = std::make_shared<Gtk::Box>(Gtk::Orientation::VERTICAL, 3);
  // The text column can shrink to 88 wide but expands when there is room.
  column->set_size_request(88, -1);
  column->set_hexpand(true);
  setLabelColour(downloadTitle, QuietUI::systemFont(13, Pango::Weight::MEDIUM), 1, 1, 1, 1);
  downloadTitle.set_ellipsize(Pango::EllipsizeMode::END);
  downloadTitle.set_xalign(0);
  // Detail text in white at 82% opacity, wrapping by word over two lines before the ellipsis.
  setLabelColour(downloadDetail, QuietUI::systemFont(12), 1, 1, 1, 0.82);
  downloadDetail.set_lines(2);
  downloadDetail.set_wrap(true);
  downloadDetail.set_wrap_mode(Pango::WrapMode::WORD);
  downloadDetail.set_ellipsize(Pango::EllipsizeMode::END);
  downloadDetail.set_max_width_chars(32);  // about 320 points at 12 pt
  downloadDetail.set_xalign(0);
  column->append(downloadTitle);
  column->append(downloadDetail);

  downloadSpinner.set_visible(false);

  downloadReveal.setTitle("在文件管理器中显示");
  QuietUI::configure(downloadReveal);
  downloadReveal.setFont(QuietUI::systemFont(12));
  // A fixed white tint regardless of appearance.
  downloadReveal.setContentTintColor(QuietUI::fixed(QuietRGBA{1, 1, 1, 1}));
  downloadReveal.setAction(weakly(&WorkspaceController::revealDownload));

  QuietUI::configure(downloadDismiss, std::string("xmark"), 11);
  downloadDismiss.setImagePosition(QuietImagePosition::imageOnly);
  downloadDismiss.setAction(weakly(&WorkspaceController::dismissDownload));
  // A 28 by 28 icon-only dismiss button.
  downloadDismiss.setFixedSize(28, 28);

  downloadBanner.append(downloadSpinner);
  downloadBanner.append(*keep(column));
  downloadBanner.append(downloadReveal);
  downloadBanner.append(downloadDismiss);
  // Every banner child is centred vertically with 8 pixels above and below.
  for (auto* child = downloadBanner.get_first_child(); child; child = child->get_next_sibling()) {
    child->set_valign(Gtk::Align::CENTER);
    child->set_margin_top(8);
    child->set_margin_bottom(8);
  }
  // The first shown item carries the leading inset: the spinner while it
  // shows, else the text column.
  downloadSpinner.set_margin_start(14);
  // Captures raw pointers: the spinner is a member and the column is owned through keep, so both
  // outlive the handler.
  auto placeLeadingInset = [spinner = &downloadSpinner, text = column.get()] {
    text->set_margin_start(spinner->get_visible() ? 0 : 14);
  };
  // Applied once now, then again on each change of the spinner's visibility.
  placeLeadingInset();
  downloadSpinner.property_visible().signal_changed().connect(placeLeadingInset);
  downloadDismiss.set_margin_end(8);

  // While the pointer is inside, the automatic dismissal is paused; leaving schedules it again.
  downloadBanner.hoverChanged = [alive = watch(), this](bool inside) {
    if (!alive.lock()) return;
    if (inside) {
      if (downloadFeedbackTimer) downloadFeedbackTimer->invalidate();
    } else {
      scheduleDownloadFeedbackDismissal();
    }
  };
  downloadBanner.set_visible(false);
  // Overlaid on root and placed by the get_child_position handler below, not by alignment.
  root.add_overlay(downloadBanner);

  // Placed against the web-view host: centred on it where there is room, at
  // least 16 inside its leading edge, 12 clear of the context dock, at most
  // 420 wide, 16 above its bottom.
  root.signal_get_child_position().connect(
      [alive = watch(), this](Gtk::Widget* widget, Gdk::Rectangle& allocation) {
        // Other overlay children get default placement by returning false, as does the banner when
        // the host's bounds cannot be computed.
        if (!alive.lock() || widget != &downloadBanner) return false;
        graphene_rect_t host;
        if (!gtk_widget_compute_bounds(GTK_WIDGET(browserHost.gobj()), GTK_WIDGET(root.gobj()), &host)) return false;
        int minWidth = 0, natWidth = 0, b1 = -1, b2 = -1;
        downloadBanner.measure(Gtk::Orientation::HORIZONTAL, -1, minWidth, natWidth, b1, b2);
        // The dock keeps its place while hidden: 16 inside the host's
        // trailing edge, as wide as its 36-point buttons.
        double trailingLimit = host.origin.x + host.size.width - 16 - 36 - 12;
        graphene_rect_t dock;
        if (contextDock.get_visible() &&
            gtk_widget_compute_bounds(GTK_WIDGET(contextDock.gobj()), GTK_WIDGET(root.gobj()), &dock)) {
          trailingLimit = dock.origin.x - 12;
        }
        const double leadingLimit = host.origin.x + 16;
        // Continuing: a natural width of 500 gives min(500, 420, 720) = 420, and x = (800 - 420) /
        // 2 = 190, which lies within 16 to 316 and stays.
        double width = std::min<double>({static_cast<double>(natWidth), 420.0, trailingLimit - leadingLimit});
        // The minimum width wins over every limit, so on a narrow host the banner can pass the
        // dock limit.
        width = std::max<double>(width, minWidth);
        double x = host.origin.x + (host.size.width - width) / 2;
        x = std::min(x, trailingLimit - width);
        x = std::max(x, leadingLimit);
        int minHeight = 0, natHeight = 0;
        // Height is measured at the chosen width because the detail wraps.
        downloadBanner.measure(Gtk::Orientation::VERTICAL, static_cast<int>(width), minHeight, natHeight, b1, b2);
        allocation.set_x(static_cast<int>(x));
        allocation.set_width(static_cast<int>(width));
        allocation.set_height(natHeight);
        // Bottom edge 16 above the host's bottom.
        allocation.set_y(static_cast<int>(host.origin.y + host.size.height - 16 - natHeight));
        return true;
      },
      false);
}

// --- Header ---

void WorkspaceController::setUpContextTrail() {
  // Runs once, since toolbarItem("context") calls it only while contextWidth is null; the title
  // button focuses search and the page button returns to the results.
  contextButton.setAction(weakly(&WorkspaceController::focusSearch));
  contextTrail.set_spacing(6);
  contextTrail.append(contextButton);
  contextTrail.append(contextSeparator);
  contextTrail.append(contextPage);
  alignArranged(contextTrail, Gtk::Align::CENTER);
  Pango::AttrList attributes;
  auto font = Pango::Attribute::create_attr_font_desc(QuietUI::systemFont(12));
  attributes.insert(font);
  contextSeparator.set_attributes(attributes);
  // Half opacity stands in for a tertiary label colour.
  contextSeparator.set_opacity(0.5);  // tertiary label
  contextSeparator.add_css_class("dim-label");
  contextPage.setFont(QuietUI::systemFont(12));
  contextPage.setAction(weakly(&WorkspaceController::returnToSearch));
  // Caps the header's centre at 300 wide; setSmallWindow lowers the cap in the small window.
  contextWidth = std::make_shared<LayoutConstraint>(
      "contextTrail.width<=300", 300,
      [this](double constant, bool active) {
        header.setCentreMaxWidth(active ? std::optional<double>(constant) : std::nullopt);
      },
      true);
}

// Most identifiers get new views on each call, held in headerViews_ for installHeader to swap;
// context, focus and more reuse member widgets. Named entries in buttons are overwritten on each
// call, and an unknown identifier yields nullopt.
std::optional<WorkspaceController::ToolbarItem> WorkspaceController::toolbarItem(const std::string& identifier) {
  ToolbarItem item;
  item.identifier = identifier;
  if (identifier == "miniNavigation") {
    auto back = button("后退", "chevron.backward", &WorkspaceController::back);
    buttons["miniBack"] = back;
    headerViews_.push_back(back);
    item.view = back.get();
    item.label = "后退";
  } else if (identifier == "navigation") {
    auto group = std::make_shared<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
    group->set_size_request(-1, 32);
    group->set_valign(Gtk::Align::CENTER);
    auto back = button("后退", "chevron.backward", &WorkspaceController::back);
    auto forwardButton = button("前进", "chevron.forward", &WorkspaceController::forward);
    auto homeButton = button("搜索首页", "house", &WorkspaceController::goHome);
    // Each button and the group go into headerViews_, keeping them alive while shown.
    for (const auto& b : {back, forwardButton, homeButton}) {
      b->set_valign(Gtk::Align::CENTER);
      group->append(*b);
      headerViews_.push_back(b);
    }
    buttons["back"] = back;
    buttons["forward"] = forwardButton;
    buttons["home"] = homeButton;
    headerViews_.push_back(group);
    item.view = group.get();
    item.label = "浏览";
  } else if (identifier == "context") {
    if (!contextWidth) setUpContextTrail();
    contextButton.setFont(QuietUI::systemFont(13, Pango::Weight::MEDIUM));
    contextButton.setImage({});
    contextButton.setTitleLineBreakMode(QuietLineBreakMode::byTruncatingTail);
    contextButton.setAlignment(QuietTextAlignment::center);
    contextButton.setContentTintColor(QuietPalette::label());
    contextButton.set_hexpand(false);
    item.view = &contextTrail;
    item.label = "本次搜索";
  } else if (identifier == "focus") {
    focusButton.setAction(weakly(&WorkspaceController::showFocusMenu));
    focusButton.setFont(QuietUI::systemFont(12, Pango::Weight::MEDIUM));
    focusButton.setImage(QuietUI::symbol("viewfinder", 15));
    focusButton.setImagePosition(QuietImagePosition::imageLeading);
    item.view = &focusButton;
    item.label = "专注控制";
  } else if (identifier == "settings") {
    auto made = button("设置", "gearshape", &WorkspaceController::openSettings);
    headerViews_.push_back(made);
    item.view = made.get();
    item.label = "设置";
  } else if (identifier == "windowMode") {
    // Reads smallWindow at call time, so setSmallWindow stores the new mode before installHeader
    // runs.
    auto made = smallWindow
                    ? button("返回标准窗口", "arrow.up.left.and.arrow.down.right", &WorkspaceController::toggleWindow)
                    : button("小窗模式", "rectangle.compress.vertical", &WorkspaceController::toggleWindow);
    headerViews_.push_back(made);
    item.view = made.get();
    item.label = "窗口模式";
  } else if (identifier == "pin") {
    auto made = button("窗口置顶", "pin", &WorkspaceController::togglePin);
    made->setToggles(true);
    made->setQuietStyle(QuietButton::Style::text);
    made->setIdentifier("workspace-window-pin");
    buttons["pin"] = made;
    headerViews_.push_back(made);
    item.view = made.get();
    item.label = "窗口置顶";
  } else if (identifier == "more") {
    moreButton.setImage(QuietUI::symbol("ellipsis", 15));
    moreButton.setImagePosition(QuietImagePosition::imageOnly);
    moreButton.setAction(weakly(&WorkspaceController::showMoreMenu));
    moreButton.setToolTip("更多操作");
    moreButton.setAccessibilityLabel("更多操作");
    int w = -1, h = -1;
    moreButton.get_size_request(w, h);
    // The fixed size applies only while no size request exists, so later calls keep whatever size
    // is set.
    if (w < 0 && h < 0) moreButton.setFixedSize(32, 32);
    item.view = &moreButton;
    item.label = "更多操作";
  } else {
    return std::nullopt;
  }
  // The centre trail, both back-button items, focus and more are flagged high visibility; only the
  // two navigation items count as navigational.
  item.highVisibility = identifier == "context" || identifier == "navigation" || identifier == "miniNavigation" ||
                        identifier == "focus" || identifier == "more";
  item.navigational = identifier == "navigation" || identifier == "miniNavigation";
  item.toolTip = item.label;
  return item;
}

// Rebuilds the header only when the mode changes and builds it while headerMode is empty;
// headerLeadingInset must exist, so buildLayout comes first.
void WorkspaceController::installHeader(bool small) {
  g_return_if_fail(isMainThread());
  // 1.
  if (headerMode && *headerMode == small) return;
  headerMode = small;
  // 2.
  headerLeadingInset->setConstant(small ? 78 : 88);
  // 3. The previous items leave the tree; the ones still referenced live on.
  for (Gtk::Box* side : {&headerLeading, &headerTrailing}) {
    while (auto* child = side->get_first_child()) side->remove(*child);
  }
  // Old views are moved aside and stay alive until the new ones are placed and the old groups
  // emptied.
  auto previous = std::move(headerViews_);
  headerViews_.clear();
  // 4.
  static const std::vector<std::string> standardLeading = {"navigation"};
  static const std::vector<std::string> smallLeading = {"miniNavigation"};
  static const std::vector<std::string> standardTrailing = {"focus", "windowMode", "pin", "more"};
  static const std::vector<std::string> smallTrailing = {"windowMode", "pin", "more"};
  for (const auto& id : small ? smallLeading : standardLeading) {
    // The standard window leads with the back, forward and home group; the small one leads with a
    // single back button.
    if (auto item = toolbarItem(id); item && item->view) headerLeading.append(*item->view);
  }
  // 5. The centre item is placed once.
  if (!contextTrail.get_parent()) {
    // The centre is placed only while contextTrail has no parent, so later mode changes keep it
    // and its two gap constraints.
    if (auto item = toolbarItem("context"); item && item->view) {
      header.setCentre(item->view);
      contextInsets = {
          std::make_shared<LayoutConstraint>("contextTrail.leading>=headerLeading.trailing+gap", 0,
                                             [this](double constant, bool active) {
                                               // Both gaps feed header.setCentreGap; the loop below
                                               // sets them to 8 in the small window and 16
                                               // otherwise.
                                               if (active) header.setCentreGap(constant);
                                             }),
          std::make_shared<LayoutConstraint>("headerTrailing.leading>=contextTrail.trailing+gap", 0,
                                             [this](double constant, bool active) {
                                               if (active) header.setCentreGap(constant);
                                             }),
      };
      LayoutConstraint::activate(contextInsets);
    }
  }
  // 6.
  for (const auto& inset : contextInsets) inset->setConstant(small ? 8 : 16);
  // 7.
  for (const auto& id : small ? smallTrailing : standardTrailing) {
    if (auto item = toolbarItem(id); item && item->view) {
      // Trailing items are centred vertically; the standard window adds focus before window mode,
      // pin and more.
      item->view->set_valign(Gtk::Align::CENTER);
      headerTrailing.append(*item->view);
    }
  }
  // GTK keeps children alive past their C++ objects: empty the old groups first.
  for (const auto& view : previous) {
    // Empties each old group so its children leave it before the group is released.
    if (auto* box = dynamic_cast<Gtk::Box*>(view.get())) {
      while (auto* child = box->get_first_child()) box->remove(*child);
    }
  }
  previous.clear();
  // 8.
  refresh();
  alignWindowControls();
}

// Popovers close only on an actual change of size mode; the mode and pin state are stored before
// the header is rebuilt, then the centre width and failure bar follow, the page is told through
// send when connected, and the controls refresh.
void WorkspaceController::setSmallWindow(bool small, double width, bool pinnedWindow) {
  g_return_if_fail(isMainThread());
  // 1.
  if (smallWindow != small) closePopovers(false);
  // 2.
  smallWindow = small;
  pinned = pinnedWindow;
  // 3.
  installHeader(small);
  // 4.
  if (contextWidth) {
    // Example: width 500 gives 246; 400 gives 146, raised to 160; 700 gives 446, capped at 300.
    // The standard window uses 300.
    contextWidth->setConstant(small ? std::clamp(width - 254, 160.0, 300.0) : 300.0);
  }
  // 5.
  applyFailureBarMode(small);
  // 6.
  if (send) send(Json{{"command", {{"name", "windowMode"}, {"small", small}}}});
  // 7.
  refresh();
}

}  // namespace mrf

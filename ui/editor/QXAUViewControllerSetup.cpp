// The editor's set-up: view loading, preferences, receiving the unit, binding controls to
// parameters, the welcome screen and the drop target.
#include "ui/editor/QXAUViewController.h"

#include "platform/audio/ParameterTree.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/Diagnostics.h"
#include "platform/ui/controller/Storyboard.h"
#include "platform/ui/controller/TraitCollection.h"
#include "platform/ui/view/Appearance.h"
#include "platform/ui/widgets/Label.h"
#include "platform/ui/widgets/ScrollView.h"
#include "ui/browsers/QXPresetSplitViewController.h"
#include "ui/controls/QXLCDView.h"
#include "ui/controls/QXMultiOptionSwitch.h"
#include "ui/controls/QXKnob.h"
#include "ui/editor/QXAUViewControllerScope.h"
#include "ui/panels/QXInfoPopoverViewController.h"
#include "ui/panels/QXInstrumentSettingsViewController.h"
#include "platform/runtime/DiagnosticsDebug.h"

#include <algorithm>

QXAUViewController::QXAUViewController() {
    // The editor's actions by the names its scenes' controls send; virtual ones reach the subclass's
    // override.
    registerActionTable(this, {
        {"showWelcome:", &QXAUViewController::showWelcome},
        {"togglePresetBrowser:", &QXAUViewController::togglePresetBrowser},
        {"toggleSettings:", &QXAUViewController::toggleSettings},
        {"toggleModMatrixView:", &QXAUViewController::toggleModMatrixView},
        {"presetUp:", &QXAUViewController::presetUp},
        {"presetDown:", &QXAUViewController::presetDown},
        {"dismissFavourites:", &QXAUViewController::dismissFavourites},
        {"toggleFavourites:", &QXAUViewController::toggleFavourites},
        {"toggleInfoMode:", &QXAUViewController::toggleInfoMode},
        {"toggleMappingMode:", &QXAUViewController::toggleMappingMode},
        {"toggleRoutingMode:", &QXAUViewController::toggleRoutingMode},
        {"toggleSourceRoutingMode:", &QXAUViewController::toggleSourceRoutingMode},
        {"knobDidChooseMapping:", &QXAUViewController::knobDidChooseMapping},
        {"toggleXRay:", &QXAUViewController::toggleXRay},
    });
}

QXAUViewController::~QXAUViewController() {
    *alive_ = false;
    plat::MainQueue::main().cancelPerforms(this);
    // Every unit served leaves this editor before it goes, waiting out a callback in progress.
    std::vector<std::weak_ptr<QXAudioUnit>> served;
    {
        // The list is swapped out under the lock and walked after it: releaseDelegate may wait for
        // a callback, and one that asks for audioUnit() needs this mutex to finish.
        std::lock_guard lock(audioUnitMutex_);
        served.swap(servedUnits_);
    }
    // The list holds its units weakly, so one that has already gone is skipped.
    for (auto& weak : served)
        if (auto unit = weak.lock()) unit->releaseDelegate(this);
}

// --- View loading ---------------------------------------------------------------------------

void QXAUViewController::viewDidLoad() {
    plat::ViewController::viewDidLoad();
    // An identifier set before the view loads wins. It has to be settled here because the
    // preference calls below open their suite by it.
    if (!groupIdentifier) groupIdentifier = groupIdentifierForBundleIdentifier(plat::Bundle::main().bundleIdentifier().value_or(""));

    infoPopoverViewController = std::make_shared<QXInfoPopoverViewController>();
    infoPopoverViewController->setPreferredContentSize({280, 220});
    infoPopoverViewController->setModalPresentationStyle(plat::ModalPresentationStyle::popover);
    // Loaded now because the next line sets the tint on its view.
    infoPopoverViewController->loadViewIfNeeded();
    infoPopoverViewController->view().setTintColor(view().tintColor());

    // Defaults are stored before they are read, and both steps come before the observer below is
    // added, so it is registered only after the first-run writes.
    _initPrefsIfNecesarry();
    _loadPrefs();

    if (auto container = scopeContainer.lock()) {
        scope = QXAUViewControllerScope::make(*container, view().tintColor());
        // The raw pointer is for the render thread: the release store comes after the scope is
        // fully set up, and the scope member keeps the view alive behind it. A null from make is
        // stored as it is, since feed accepts null.
        scopeForRender_.store(scope.get(), std::memory_order_release);
    }

    // Every knob writes its name and value text into the preset label.
    std::weak_ptr<plat::Label> label = presetLabel;
    // The label is captured weakly and looked up on each call, so this handler does not keep it
    // alive.
    plat::Appearance::set<QXKnob>("displayLabel", [label](QXKnob& k) {
        k.setDisplayLabel(label.lock());
        k.setDisplayLabelPresists(false);
        k.setDisplayLabelShowsName(true);
    });

    // Tokens: the observers go with the editor.
    auto& centre = plat::NotificationCenter::defaultCenter();
    prefsObserver_ = centre.addObserver(std::string(plat::UserDefaults::kDidChangeNotification), nullptr,
                                        [this](const plat::Notification& n) { prefsChanged(n); });
    doubleTapObserver_ = centre.addObserver(QXPresetTableViewController::kDidDoubleTapNotification, nullptr,
                                            [this](const plat::Notification& n) { presetTableDidDoubleTap(n); });

    dropInteraction_ = plat::DropInteraction::add(view(), this);

    if (supportsRouting) {
        // Created before any unit is bound from this point on; an editor without routing support
        // gets no map here.
        parameterIDtoModDestMap = std::make_unique<std::map<std::string, std::int32_t>>();
        plat::Appearance::set<QXKnob>("supportsLongPress", [](QXKnob& k) { k.setSupportsLongPress(true); });
    }
}

// Derives the suite name in two passes. "com.maker.synth.ext" first becomes
// "group.maker.synth.ext", then is split at the dots, and its second and third parts give
// "group.maker.synth". An app and its extension that agree in those two parts therefore share one
// suite. With two parts or fewer the first pass is the result: "com.maker" gives "group.maker".
std::string QXAUViewController::groupIdentifierForBundleIdentifier(const std::string& bundleIdentifier) {
    std::string replaced;
    for (std::size_t i = 0; i < bundleIdentifier.size();) {
        // Close to the end, compare looks only at the characters that are left, so no length check
        // is needed.
        if (bundleIdentifier.compare(i, 4, "com.") == 0) {
            replaced += "group.";
            i += 4;
        } else {
            replaced += bundleIdentifier[i++];
        }
    }
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto dot = replaced.find('.', start);
        // The part is stored before the test for the last dot, so the text after that dot is kept
        // too; a string without dots gives one part.
        parts.push_back(replaced.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    if (parts.size() > 2) return "group." + parts[1] + "." + parts[2];
    return replaced;
}

// --- Preferences ------------------------------------------------------------------------------

void QXAUViewController::_initPrefsIfNecesarry() {
    defaults = plat::UserDefaults::openSuite(groupIdentifier.value_or(""));
    // A missing marker counts as false, so a new suite gets the defaults once and later starts
    // leave the user's choices alone.
    if (defaults && !defaults->boolForKey(kDidInitUIPrefsKey).value_or(false)) initPrefs();
}

void QXAUViewController::initPrefs() {
    auto suite = plat::UserDefaults::openSuite(groupIdentifier.value_or(""));
    if (!suite) return;
    suite->setBool(kScrollingEnabledKey, true);
    suite->setBool(kLongPressEnabledKey, true);
    suite->setBool(kDidInitUIPrefsKey, true);
    suite->synchronize();
}

void QXAUViewController::_loadPrefs() {
    auto suite = plat::UserDefaults::openSuite(groupIdentifier.value_or(""));
    if (!suite) return;
    // A missing key turns scrolling off, which is why initPrefs stores true on the first run.
    if (auto scroll = instrumentScrollView.lock()) scroll->setScrollEnabled(suite->boolForKey(kScrollingEnabledKey).value_or(false));
}

// Kept as it is: runs on every change of any defaults suite of the process.
void QXAUViewController::prefsChanged(const plat::Notification&) {
    plat::diagDebug("[QXAUViewController] prefs changed\n");
    std::weak_ptr<bool> alive = alive_;
    // The notification may arrive on whichever thread changed the defaults, while _loadPrefs
    // touches a view, so the work moves to the main queue. The weak flag expires with the editor,
    // and a block still waiting then does nothing.
    plat::MainQueue::main().async([this, alive] {
        if (alive.lock()) _loadPrefs();
    });
}

// --- Receiving the unit -----------------------------------------------------------------------

void QXAUViewController::setAudioUnit(std::shared_ptr<QXAudioUnit> unit) {
    std::shared_ptr<QXAudioUnit> previous;
    {
        std::lock_guard lock(audioUnitMutex_);
        // Only the exchange happens under the lock. The old unit is kept in previous so that it
        // can be detached below, after the lock is released.
        previous = std::exchange(audioUnit_, std::move(unit));
    }
    // The replaced unit stops reporting to this editor (and no callback of it is still running).
    if (previous && previous != audioUnit()) leaveAudioUnit(previous);
    std::weak_ptr<bool> alive = alive_;
    plat::MainQueue::main().async([this, alive] {
        if (alive.lock()) bindLatestAudioUnit();
    });
}

// Returns an owning copy, so a caller can go on using the unit even if another thread replaces it
// meanwhile.
std::shared_ptr<QXAudioUnit> QXAUViewController::audioUnit() const {
    std::lock_guard lock(audioUnitMutex_);
    return audioUnit_;
}

// The generic editor makes no unit and leaves the error text untouched; a product's editor
// overrides this.
std::shared_ptr<QXAudioUnit> QXAUViewController::createAudioUnitWithComponentDescription(const plat::ComponentDescription&,
                                                                                        std::string*) {
    return nullptr;
}

void QXAUViewController::leaveAudioUnit(const std::shared_ptr<QXAudioUnit>& unit) {
    unit->releaseDelegate(this);
    unit->setTracedModSource(-1);  // the trace this editor asked for ends with it
    std::lock_guard lock(audioUnitMutex_);
    // Drops expired entries along with the unit being left, so the list does not grow as units
    // come and go.
    std::erase_if(servedUnits_, [&](const std::weak_ptr<QXAudioUnit>& w) {
        auto u = w.lock();
        return !u || u == unit;
    });
}

// Reads the unit when it runs, not when it was queued: if A and then B are set before the main
// queue turns, both passes bind B. A null unit is passed on to the panels as well, so they let go
// of the old one.
void QXAUViewController::bindLatestAudioUnit() {
    const std::shared_ptr<QXAudioUnit> unit = audioUnit();
    if (unit) {
        unit->setDelegate(this);
        std::lock_guard lock(audioUnitMutex_);
        // The destructor walks this list, so each live unit needs to be in it just once, however
        // often it is bound. The unit is not null here, so an expired entry cannot match it.
        const bool known = std::any_of(servedUnits_.begin(), servedUnits_.end(),
                                       [&](const std::weak_ptr<QXAudioUnit>& w) { return w.lock() == unit; });
        if (!known) servedUnits_.push_back(unit);
    }
    _updatePresetLabel();
    _setupControllersWithParent(presetTabbarController);
    if (presetTableViewController) {
        presetTableViewController->setAudioUnit(unit);
        presetTableViewController->setDelegate(this);
    }
    if (presetSplitViewController) presetSplitViewController->setAudioUnit(unit);
    if (settingsViewController) settingsViewController->setAudioUnit(unit);
    // Virtual, so a product's editor can bind its own controls in the same pass.
    connectAUParameters();
}

// --- Binding ----------------------------------------------------------------------------------

plat::View* QXAUViewController::controlForIdentifier(const std::string& identifier) const {
    for (const auto& c : controls)
        if (auto* p = dynamic_cast<QXParameterControl*>(c.get()); p && p->parameterIdentifier() == identifier) return c.get();
    return nullptr;
}

// Several controls can show one parameter, and binding has to reach all of them, so this one does
// not stop at the first match.
std::vector<plat::View*> QXAUViewController::controlsForIdentifier(const std::string& identifier) const {
    std::vector<plat::View*> found;
    for (const auto& c : controls)
        if (auto* p = dynamic_cast<QXParameterControl*>(c.get()); p && p->parameterIdentifier() == identifier)
            found.push_back(c.get());
    return found;
}

void QXAUViewController::connectAUParameters() {
    const std::shared_ptr<QXAudioUnit> unit = audioUnit();
    const auto tree = unit ? unit->parameterTree() : nullptr;
    if (tree) {
        for (plat::Parameter* parameter : tree->allParameters()) {
            for (plat::View* control : controlsForIdentifier(parameter->identifier())) {
                // The reference cast cannot throw: controlsForIdentifier returns only views that
                // passed the same cast.
                dynamic_cast<QXParameterControl&>(*control).setAuParameter(parameter, true);
                // The first matching kind wins, so a control that fits two of these types is set
                // up only as the earlier one. Routing is offered on knobs alone, and only if the
                // editor supports it.
                if (auto* knob = dynamic_cast<QXKnobDelegateTaker*>(control)) {
                    if (supportsRouting) knob->setRoutingDelegate(this);
                    knob->setMappingDelegate(this);
                } else if (auto* button = dynamic_cast<QXButton*>(control)) {
                    button->setMappingDelegate(this);
                } else if (auto* lcd = dynamic_cast<QXLCDControl*>(control)) {
                    lcd->setMappingDelegate(this);
                    lcd->setValueSelectDelegate(this);
                } else if (auto* options = dynamic_cast<QXMultiOptionSwitch*>(control)) {
                    options->setMappingDelegate(this);
                }
            }
        }
    }
    // Runs without a tree too, so the map is also brought up to date when the unit has gone.
    buildRoutingParameterMap();
}

// --- Welcome screen ---------------------------------------------------------------------------

void QXAUViewController::showWelcome(plat::Sender) { _showWelcome(); }

void QXAUViewController::_showWelcomeScreenIfNecesarry() {
    if (presentedViewController()) {
        std::weak_ptr<bool> alive = alive_;
        // The welcome screen waits for the dismissal to complete, because a controller that is
        // still presenting cannot present another.
        dismiss(false, [this, alive] {
            if (alive.lock()) _showWelcome();
        });
    } else {
        _showWelcome();
    }
}

void QXAUViewController::_showWelcome() {
    const plat::PlistValue versionValue = plat::Bundle::main().infoValue("CFBundleShortVersionString");
    const auto version = versionValue.asString();
    const std::string current = version ? std::string(*version) : std::string();
    plat::UserDefaults& standard = plat::UserDefaults::standard();
    const auto shown = standard.stringForKey(kLastWelcomeVersionKey);
    // Shown once per version: with "1.2" stored and "1.3" running it goes on and stores "1.3", and
    // the next start returns here.
    if (shown && *shown == current) return;
    if (traitCollection().userInterfaceIdiom == plat::InterfaceIdiom::pad) {
        try {
            performSegue("showWhatsNewSegue", this);
        } catch (const std::exception&) {
            // A scene without the segue shows nothing; the version is stored all the same.
        }
    }
    // Stored on every device, not only where the screen was shown, so a phone also counts the
    // version as done.
    standard.setString(kLastWelcomeVersionKey, current);
    standard.setBool(kDidShowWelcomeKey, true);
    standard.synchronize();
}

// --- Drop target ------------------------------------------------------------------------------

// XML files are accepted with a copy proposal and taken nothing from.
bool QXAUViewController::dropInteractionCanHandleSession(plat::DropInteraction&, const plat::DropSession& session) {
    return session.hasItemsConformingToTypeIdentifiers({"public.xml"});
}

plat::DropOperation QXAUViewController::dropInteractionSessionDidUpdate(plat::DropInteraction&, const plat::DropSession&) {
    // The proposal does not depend on the session; the type check was made in
    // dropInteractionCanHandleSession.
    return plat::DropOperation::copy;
}

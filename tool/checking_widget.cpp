/*
 * Builds the page on which an update check runs and turns the controller's signals into what that
 * page shows. The constructor lays out the fixed widgets once; afterwards status reports switch
 * the page of a stack and show or hide buttons, while the version labels follow their signals
 * directly. A release notes file, reported by its path, is parsed into a bounded number of labels
 * and inserted into a scroll area. Button clicks go to UIController as signals, so this code does
 * not talk to the update manager itself.
 */
#include "checking_widget.h"

#include "feature_info.h"
#include "icon_glyphs.h"
#include "loop_progress_bar.h"
#include "safe_rich_text.h"
#include "tool_settings.h"

#include "upkeeper/slicer_update_product.h"
#include "upkeeper/update_files.h"

#include <QDebug>
#include <QFile>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace Kyt
{

namespace
{

// The name in style becomes the object name, by which the application's style sheet picks the
// look. Several widgets share one name, so it does not identify a single widget.
QLabel* textLabel(const QString& text, const char* style, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(style));
    return label;
}

QPushButton* commandButton(const QString& text, const char* style, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(style));
    button->setMinimumWidth(132);
    button->setFixedHeight(32);
    return button;
}

} // namespace

// Starts in the checking state without waiting for a status: the first stack page is current,
// Cancel is visible, and OK, Update Now, Retry, the warning and the notes are hidden. The version
// labels start empty, so the page has to exist before the signals that fill them are emitted.
CheckingWidget::CheckingWidget(QWidget* parent)
    : QWidget(parent)
{
    UIController* hub = UIController::instance();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The versions stay where they are; only the release notes below them
    // scroll, however many there are.
    auto* top = new QVBoxLayout;
    top->setContentsMargins(10, 10, 10, 10);
    top->setSpacing(10);

    // The version section: state of the check and offered version left, installed version right.
    auto* versionSection = new QWidget(this);
    versionSection->setObjectName(QStringLiteral("SubWidget3"));
    versionSection->setAttribute(Qt::WA_StyledBackground, true);
    // As tall as its versions until there are notes to show below them.
    versionSection->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    versionLayout = new QVBoxLayout(versionSection);
    versionLayout->setContentsMargins(10, 10, 10, 10);
    versionLayout->setSpacing(10);

    auto* versionRow = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    left->setSpacing(10);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(4);
    auto* tag = new QLabel(versionSection);
    tag->setObjectName(QStringLiteral("TagLabel_Style1"));
    tag->setFixedSize(4, 10);
    heading->addWidget(tag);
    heading->addWidget(textLabel(tr("Newest Version"), "CommonNormalText_Style1", versionSection));
    heading->addStretch();
    left->addLayout(heading);

    // onCheckingStatus() uses the status value itself as the page index, so the pages have to be
    // added in the order of EnumCheckingStatus: checking 0, already latest 1, offered 2, failed 3,
    // not installable 4. A page added in between would shift the later ones to the wrong status.
    stateStack = new QStackedWidget(versionSection);
    auto* checking = new QWidget(stateStack);
    checking->setObjectName(QStringLiteral("SubWidget"));
    checking->setAttribute(Qt::WA_StyledBackground, true);
    auto* checkingRow = new QHBoxLayout(checking);
    checkingRow->setContentsMargins(5, 4, 10, 4);
    checkingRow->setSpacing(10);
    checkingRow->addWidget(
        textLabel(IconGlyphs::checking() + QLatin1Char(' ') + tr("Checking..."), "CommonNormalText_Style1", checking));
    checkingRow->addWidget(new LoopProgressBar(checking), 1);
    stateStack->addWidget(checking);

    auto* latest = new QWidget(stateStack);
    latest->setObjectName(QStringLiteral("SubWidget"));
    latest->setAttribute(Qt::WA_StyledBackground, true);
    auto* latestRow = new QHBoxLayout(latest);
    latestRow->setContentsMargins(5, 4, 10, 4);
    latestRow->addWidget(textLabel(IconGlyphs::latest() + QLatin1Char(' ') +
                                       tr("This version is already the latest."),
                                   "CommonNormalText_Style1", latest));
    stateStack->addWidget(latest);

    auto* offered = textLabel(QString(), "CommonNormalText_Style4", stateStack);
    stateStack->addWidget(offered);

    auto* failed = new QWidget(stateStack);
    failed->setObjectName(QStringLiteral("SubWidget"));
    failed->setAttribute(Qt::WA_StyledBackground, true);
    auto* failedRow = new QHBoxLayout(failed);
    failedRow->setContentsMargins(5, 4, 10, 4);
    failedRow->addWidget(textLabel(tr("Failed to check for updates."), "CommonNormalText_Style5", failed));
    stateStack->addWidget(failed);

    // Shows the same version text as the offered page, since both follow updateLatestVersion. It
    // is a page of its own so that its status can serve as an index too.
    auto* notInstallable = textLabel(QString(), "CommonNormalText_Style4", stateStack);
    stateStack->addWidget(notInstallable);
    left->addWidget(stateStack);
    // Below the offered version when it cannot be installed; hidden otherwise.
    notInstallableLabel = textLabel(tr("The update server did not publish a checksum for this version's setup "
                                       "program, so it cannot be installed safely from here. Please get it from the "
                                       "VELMORA LUX website."),
                                    "WarningLabel", versionSection);
    notInstallableLabel->setWordWrap(true);
    notInstallableLabel->hide();
    left->addWidget(notInstallableLabel);
    versionRow->addLayout(left, 1);

    auto* current = new QWidget(versionSection);
    current->setObjectName(QStringLiteral("LineargradientWidget"));
    current->setAttribute(Qt::WA_StyledBackground, true);
    current->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* currentColumn = new QVBoxLayout(current);
    currentColumn->setContentsMargins(10, 7, 10, 7);
    currentColumn->setSpacing(4);
    currentColumn->addWidget(textLabel(tr("Current Version"), "CommonNormalText_Style6", current));
    auto* currentVersion = textLabel(QString(), "CommonNormalText_Style1", current);
    currentColumn->addWidget(currentVersion);
    versionRow->addWidget(current);
    versionLayout->addLayout(versionRow);

    // The release notes' place, shown once there are notes.
    scrollArea = new QScrollArea(versionSection);
    scrollArea->setFrameShape(QFrame::NoFrame);
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The content takes the viewport's width, so the word-wrapped notes break at it; with the
    // horizontal scroll bar off, wider text would be hard to reach.
    scrollArea->setWidgetResizable(true);
    contentWidget = new QWidget(scrollArea);
    contentWidget->setObjectName(QStringLiteral("ScrollContentWidget"));
    notesLayout = new QVBoxLayout(contentWidget);
    notesLayout->setContentsMargins(0, 0, 0, 0);
    notesLayout->setSpacing(0);
    // Has to stay the last item: OnNewFeatureInfo() takes count() - 1 as the place for a new
    // section.
    notesLayout->addStretch();
    scrollArea->setWidget(contentWidget);
    scrollArea->hide();
    versionLayout->addWidget(scrollArea, 1);

    top->addWidget(versionSection);
    layout->addLayout(top);
    layout->addStretch();

    auto* commands = new QWidget(this);
    commands->setObjectName(QStringLiteral("SubWidget"));
    commands->setAttribute(Qt::WA_StyledBackground, true);
    auto* commandRow = new QHBoxLayout(commands);
    commandRow->setContentsMargins(10, 10, 10, 10);
    commandRow->setSpacing(10);
    okButton = commandButton(tr("OK"), "CommonCmdPushButtonStyle3", commands);
    okButton->hide();
    updateButton = commandButton(tr("Update Now"), "CommonCmdPushButtonStyle3", commands);
    // Only a newer version that can be installed can be updated to.
    updateButton->hide();
    retryButton = commandButton(tr("Retry"), "CommonCmdPushButtonStyle3", commands);
    retryButton->hide();
    // A server that answers slowly keeps the check going for a long time; the
    // user need not wait for it.
    cancelButton = commandButton(tr("Cancel"), "CommonCmdPushButtonStyle2", commands);
    skipButton = commandButton(tr("Skip this version"), "CommonCmdPushButtonStyle2", commands);
    // Skipping is offered only for automatic checks. SetMode() may switch them on after this page
    // exists, so the connection to AutoUpdateStatusChanged below keeps the button in step.
    skipButton->setVisible(hub->autoUpdateStatus());
    commandRow->addStretch();
    commandRow->addWidget(okButton);
    commandRow->addWidget(updateButton);
    commandRow->addWidget(retryButton);
    commandRow->addWidget(cancelButton);
    commandRow->addWidget(skipButton);
    commandRow->addStretch();
    layout->addWidget(commands);

    connect(okButton, &QPushButton::clicked, hub, &UIController::requestQuit);
    connect(updateButton, &QPushButton::clicked, hub, &UIController::doUpdateEvent);
    connect(skipButton, &QPushButton::clicked, hub, &UIController::skipVersion);
    connect(retryButton, &QPushButton::clicked, hub, &UIController::retryCheckingEvent);
    connect(cancelButton, &QPushButton::clicked, hub, &UIController::cancelCheckingEvent);
    connect(hub, &UIController::AutoUpdateStatusChanged, skipButton, &QWidget::setVisible);
    connect(hub, &UIController::checkingStatusChanged, this, &CheckingWidget::onCheckingStatus);
    connect(hub, &UIController::updateLatestVersion, offered, &QLabel::setText);
    connect(hub, &UIController::updateLatestVersion, notInstallable, &QLabel::setText);
    connect(hub, &UIController::updateCurrentVersion, currentVersion, &QLabel::setText);
    connect(hub, &UIController::updateNewFeatureInfo, this, &CheckingWidget::OnNewFeatureInfo);
}

// Brings the stack, the warning and the buttons in line with status. Not every case sets every
// button; that works because a repeated check passes through Checking first, which MainWindow
// emits before it asks the manager again. AlreadyLatest, for example, relies on Retry being hidden
// by then.
void CheckingWidget::onCheckingStatus(UIController::EnumCheckingStatus status)
{
    if (status >= UIController::Checking && status <= UIController::OfferedNotInstallable)
    {
        stateStack->setCurrentIndex(status);
    }
    notInstallableLabel->setVisible(status == UIController::OfferedNotInstallable);
    const bool autoCheck = UIController::instance()->autoUpdateStatus();
    cancelButton->setVisible(status == UIController::Checking);
    switch (status)
    {
    case UIController::Checking:
        okButton->hide();
        retryButton->hide();
        updateButton->hide();
        skipButton->setVisible(autoCheck);
        break;
    case UIController::AlreadyLatest:
        okButton->show();
        updateButton->hide();
        skipButton->hide();
        break;
    // Skip this version is left alone here and keeps the visibility it already has, which follows
    // autoUpdateStatus().
    case UIController::NewVersionOffered:
        okButton->hide();
        retryButton->hide();
        updateButton->show();
        break;
    case UIController::CheckFailed:
        // Nothing to update from: the check can be repeated or the tool left.
        okButton->show();
        retryButton->show();
        updateButton->hide();
        skipButton->hide();
        break;
    case UIController::OfferedNotInstallable:
        okButton->show();
        retryButton->hide();
        updateButton->hide();
        break;
    }
}

// Adds a section and leaves earlier ones in place, so a second report shows two. The heading and
// the link appear even when the file cannot be read; only the box below them then stays empty.
void CheckingWidget::OnNewFeatureInfo(const QString& path)
{
    QWidget* section = contentWidget;
    // Each section goes above the closing stretch, after the sections before it.
    int at = notesLayout->count() - 1;
    // Each helper moves at on by one, so calls append in order. On the first call the stretch is
    // the only item and at is 0; the line, gap, header, gap and box take places 0 to 4 and the
    // stretch moves to 5, where the next section starts.
    const auto add = [&](QWidget* widget) { notesLayout->insertWidget(at++, widget); };
    const auto addLayout = [&](QLayout* inner) { notesLayout->insertLayout(at++, inner); };
    const auto addSpacing = [&](int size) { notesLayout->insertSpacing(at++, size); };

    auto* line = new QLabel(section);
    line->setObjectName(QStringLiteral("LineLabel"));
    line->setFixedHeight(1);
    line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    add(line);
    addSpacing(10);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(0);
    auto* title = textLabel(IconGlyphs::newFeatures() + QLatin1Char(' ') + tr("New Features"), "CommonNormalText_Style1",
                            section);
    title->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    header->addWidget(title);
    header->addStretch();
    auto* icon = new QLabel(section);
    icon->setObjectName(QStringLiteral("LinkIcon"));
    icon->setFixedSize(16, 16);
    header->addWidget(icon);
    header->addSpacing(4);
    auto* link = new QLabel(section);
    link->setTextFormat(Qt::RichText);
    // The site is escaped because it lands inside a quoted attribute, where a quote character in
    // it would end the href early.
    link->setText(QStringLiteral("<a href=\"%1/en/home/VELMORA_LUX/Release_Notes\" "
                                 "style=\"color: #3295FB;font-size:12px;font-weight:700;\">Release notes</a>")
                      .arg(ToolSettings::helpSite().toHtmlEscaped()));
    link->setOpenExternalLinks(true);
    link->setContextMenuPolicy(Qt::NoContextMenu);
    header->addWidget(link);
    addLayout(header);
    addSpacing(4);

    auto* features = new QWidget(section);
    features->setObjectName(QStringLiteral("SubWidget2"));
    features->setAttribute(Qt::WA_StyledBackground, true);
    auto* featureLayout = new QVBoxLayout(features);
    featureLayout->setSizeConstraint(QLayout::SetMinimumSize);
    featureLayout->setContentsMargins(10, 7, 10, 7);
    featureLayout->setSpacing(0);
    LoadNewFeatures(featureLayout, path);
    add(features);

    // The notes take the page's room below the versions; the versions stay at the top.
    versionLayout->parentWidget()->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    scrollArea->show();
    if (auto* page = qobject_cast<QBoxLayout*>(layout()))
    {
        // Item 0 is the version block and item 1 the spacer that the constructor put below it, so
        // their order there matters. The block now takes the spare height, which the scroll area
        // inside it receives through its own stretch of 1.
        page->setStretch(0, 1);
        page->setStretch(1, 0);
    }
}

// Walks two levels of keys. The object under "New Features" lists feature names in children; each
// name is looked up at the root, and that feature's own children name items inside the feature.
// For example, children ["a"] leads to root["a"], whose children ["x"] lead to root["a"]["x"] with
// type, style and text. Labels already added stay when a later feature turns out malformed.
void CheckingWidget::LoadNewFeatures(QBoxLayout* layout, const QString& path)
{
    QFile file(path);
    if (! OpenRegularFile(file) || file.size() > MaxReleaseNotesBytes)
    {
        qDebug() << "Can not read json file";
        return;
    }
    // The read is capped as well as the size checked, so a file that grows after the check still
    // costs no more than the limit. Text that is not valid JSON gives an empty object, which the
    // next check turns away.
    const QJsonObject root = QJsonDocument::fromJson(file.read(MaxReleaseNotesBytes)).object();
    const QJsonValue newFeatures = root.value(QStringLiteral("New Features"));
    if (! newFeatures.isObject())
    {
        qDebug() << "Can not find New Features in json file";
        return;
    }
    const QJsonValue featureKeys = newFeatures.toObject().value(QStringLiteral("children"));
    if (! featureKeys.isArray())
    {
        qDebug() << "Can not get children list in json file";
        return;
    }
    const QString linkHost = ToolSettings::releaseNotesLinkHost();
    bool firstFeature = true;
    // Every label costs the window time on each layout: what the notes may
    // show is bounded, and the page says when something was left out.
    int labels = 0;
    int characters = 0;
    // Counts item keys tried, whether or not they give a label, so a long list of items of other
    // types comes to an end too.
    int visited = 0;
    bool leftOut = false;
    const auto addNoteLabel = [layout](const QString& richText, const QString& style) {
        auto* label = new QLabel;
        label->setWordWrap(true);
        label->setTextFormat(Qt::RichText);
        label->setText(richText);
        label->setObjectName(style);
        label->setOpenExternalLinks(true);
        label->setContextMenuPolicy(Qt::NoContextMenu);
        label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
        layout->addWidget(label);
    };
    // Called on each way out after the loop has begun, early returns included, so text that was
    // cut is still reported. Its label is not counted: with 200 note labels there can be 201.
    const auto addLeftOutNote = [&] {
        if (leftOut)
        {
            layout->addSpacing(5);
            addNoteLabel(tr("Not all of the release notes are shown here; the Release notes link has all of them.")
                             .toHtmlEscaped(),
                         QStringLiteral("FeatureText"));
        }
    };
    for (const QJsonValue key : featureKeys.toArray())
    {
        // Reaching a limit is not yet a loss; only a further feature is. With exactly 200 labels
        // and no feature left, the loop simply ends and no note appears.
        if (labels >= MaxNoteLabels || characters >= MaxNoteCharacters || visited >= MaxNoteItemsVisited)
        {
            leftOut = true;
            break;
        }
        const QString featureKey = key.toString();
        const QJsonValue featureValue = root.value(featureKey);
        // A missing feature ends the whole load, a missing item below ends only its feature's
        // list, and an item of another type is merely skipped.
        if (! featureValue.isObject())
        {
            qDebug() << "Can not find feature in json file" << featureKey;
            addLeftOutNote();
            return;
        }
        const QJsonObject feature = featureValue.toObject();
        const QJsonValue itemKeys = feature.value(QStringLiteral("children"));
        if (! itemKeys.isArray())
        {
            qDebug() << "Can not get feature children list in json file";
            addLeftOutNote();
            return;
        }
        if (! firstFeature)
        {
            layout->addSpacing(5);
        }
        firstFeature = false;
        bool firstItem = true;
        for (const QJsonValue itemKey : itemKeys.toArray())
        {
            // Tested before each item, which also guarantees that room below is at least 1. By the
            // visited count alone, item 5000 still passes and item 5001 stops the list.
            if (labels >= MaxNoteLabels || characters >= MaxNoteCharacters || ++visited > MaxNoteItemsVisited)
            {
                leftOut = true;
                break;
            }
            const QJsonValue itemValue = feature.value(itemKey.toString());
            if (! itemValue.isObject())
            {
                qDebug() << "Can not find featureChildren in json file" << itemKey.toString();
                break;
            }
            FeatureInfo item;
            item.fromJson(itemValue);
            if (item.type != QLatin1String("QLabel"))
            {
                continue;
            }
            if (! firstItem)
            {
                layout->addSpacing(0);
            }
            firstItem = false;
            // Sizes are counted on the raw markup, the ellipsis included. With 49500 characters
            // used, room is min(2000, 500) = 500; a text of 800 is cut to 500 plus the ellipsis,
            // the total becomes 50001, and the next item is refused.
            const int room = std::min(MaxNoteLabelCharacters, MaxNoteCharacters - characters);
            QString text = item.text;
            if (text.size() > room)
            {
                text = text.left(room) + QStringLiteral("\u2026");
                leftOut = true;
            }
            characters += text.size();
            ++labels;
            addNoteLabel(SafeRichText(text, linkHost), item.style);
        }
    }
    addLeftOutNote();
}

} // namespace Kyt

/*
 * Builds a state machine over the main window's widgets and moves them by assigning geometries to
 * its states. The current view is held twice: in m_page and m_expanded, which the set methods
 * change at once, and in the machine's own states, which follow through the invoke signals.
 * handleResize() computes the rectangles from the window size, places the widgets directly from
 * those two fields and hands the same rectangles to the states for later slides. Until it has run
 * once, the states have no target geometry.
 */
#include "layoutanimationmanager.h"

#include "ui_mainwindow.h"

#include <QMainWindow>
#include <QMenuBar>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QSignalTransition>
#include <QState>
#include <QStateMachine>

namespace mirabold::ui::views {

namespace {

// The states' assignments and the animations must use this same name, because the machine pairs
// them by object and property.
const QByteArray geometry("geometry");
const QString productTitle = QStringLiteral("Mirabold");

// Leaves the end value unset: the machine takes it from the geometry assigned to the state being
// entered, so one animation serves every target.
QPropertyAnimation *slide(QWidget *widget, QObject *parent)
{
    auto *animation = new QPropertyAnimation(widget, geometry, parent);
    animation->setDuration(LayoutAnimationManager::animationMs);
    return animation;
}

} // namespace

LayoutAnimationManager::LayoutAnimationManager(QMainWindow *window, Ui::MainWindow *form)
    : QObject(window)
    , m_window(window)
    , m_form(form)
    , m_machine(new QStateMachine(this))
{
    // Parallel children are active together, so the list can open and close on whichever page is
    // current.
    auto *root = new QState(QState::ParallelStates);
    auto *pages = new QState(root);
    m_menuState = new QState(pages);
    m_sendState = new QState(pages);
    m_uploadState = new QState(pages);
    pages->setInitialState(m_menuState);
    auto *list = new QState(root);
    m_collapsedState = new QState(list);
    m_expandedState = new QState(list);
    list->setInitialState(m_collapsedState);
    m_machine->addState(root);
    m_machine->setInitialState(root);

    // One group serves all page transitions and moves the three pages together, so the row keeps
    // its order during a slide.
    auto *pageSlide = new QParallelAnimationGroup(this);
    pageSlide->addAnimation(slide(form->mainMenuWrapper, pageSlide));
    pageSlide->addAnimation(slide(form->mailTransferWrapper, pageSlide));
    pageSlide->addAnimation(slide(form->storageTransferWrapper, pageSlide));
    // A transition fires only while its source state is active, so a signal for the page already
    // shown does nothing.
    const auto pageTransition = [this, pageSlide](QState *from, void (LayoutAnimationManager::*signal)(), QState *to) {
        from->addTransition(this, signal, to)->addAnimation(pageSlide);
    };
    pageTransition(m_menuState, &LayoutAnimationManager::invokeMailState, m_sendState);
    pageTransition(m_menuState, &LayoutAnimationManager::invokeStorageState, m_uploadState);
    pageTransition(m_sendState, &LayoutAnimationManager::invokeMenuState, m_menuState);
    pageTransition(m_uploadState, &LayoutAnimationManager::invokeMenuState, m_menuState);
    // Send and upload also reach each other without stopping at the menu; the row then slides by
    // two page widths.
    pageTransition(m_uploadState, &LayoutAnimationManager::invokeMailState, m_sendState);
    pageTransition(m_sendState, &LayoutAnimationManager::invokeStorageState, m_uploadState);

    auto *listSlide = new QParallelAnimationGroup(this);
    listSlide->addAnimation(slide(form->tranfersListWrapper, listSlide));
    listSlide->addAnimation(slide(form->pagesWrapper, listSlide));
    m_collapsedState->addTransition(this, &LayoutAnimationManager::invokeExpandedTransferState, m_expandedState)
        ->addAnimation(listSlide);
    m_expandedState->addTransition(this, &LayoutAnimationManager::invokeCollapsedTransferState, m_collapsedState)
        ->addAnimation(listSlide);

    // A table shown on a page that was out of view fits its columns anew.
    connect(m_sendState, &QState::entered, form->sendFilesTable, &SelectedFileTableWidget::fitColumns);
    connect(m_uploadState, &QState::entered, form->storageFilesTable, &SelectedFileTableWidget::fitColumns);

    connect(form->showSendFrameButton, &QPushButton::clicked, this,
            &LayoutAnimationManager::onShowSendFrameButtonClicked);
    connect(form->showUploadFrameButton, &QPushButton::clicked, this,
            &LayoutAnimationManager::onShowUploadFrameButtonClicked);
    connect(form->backButtonFromSend, &QPushButton::clicked, this,
            &LayoutAnimationManager::onBackButtonFromSendClicked);
    connect(form->backButtonFromUpload, &QPushButton::clicked, this,
            &LayoutAnimationManager::onBackButtonFromUploadClicked);
    connect(form->backButtonFromTransfers, &QPushButton::clicked, this,
            &LayoutAnimationManager::onBackButtonFromTransfersClicked);
    connect(form->actionNew_send, &QAction::triggered, this, &LayoutAnimationManager::onActionNewSendTriggered);
    connect(form->actionNew_upload, &QAction::triggered, this, &LayoutAnimationManager::onActionNewUploadTriggered);
    connect(form->actionTransfers_log, &QAction::triggered, this,
            &LayoutAnimationManager::onActionTransfersLogTriggered);
}

LayoutAnimationManager::~LayoutAnimationManager() = default;

// Signals sent before the machine runs cause no transition, though the set methods still record
// the page.
void LayoutAnimationManager::start()
{
    m_machine->start();
}

// With a window of 800 x 600 and a 20-pixel menu bar, content is 580, screen 485 and page 435. The
// collapsed list starts at y 435 of the 485-pixel screen, so its top 50 pixels, bottomBand, stay
// in view. The expanded list starts at 10 and is 475 high, which ends it at the screen's lower
// edge.
void LayoutAnimationManager::handleResize(const QSize &size)
{
    m_width = size.width();
    m_height = size.height();
    m_menuBarHeight = m_window->menuBar() ? m_window->menuBar()->height() : 0;
    const int w = m_width;
    const int content = m_height - m_menuBarHeight;
    const int screen = content - headerHeight;
    const int page = screen - bottomBand;

    m_centre = QRect(0, 0, w, page);
    m_rightOne = QRect(w, 0, w, page);
    m_rightTwo = QRect(2 * w, 0, w, page);
    m_leftOne = QRect(-w, 0, w, page);
    m_leftTwo = QRect(-2 * w, 0, w, page);
    m_above = QRect(0, -page, w, page);
    m_below = QRect(0, page, w, page);
    m_expandedList = QRect(0, 10, w, screen - 10);
    m_welcome = QRect(0, 0, w, headerHeight);
    m_screen = QRect(0, headerHeight, w, screen);

    // Assigning properties to a state that is already active moves nothing until it is next
    // entered, so the widgets are placed directly here.
    placePages();
    placeList();
    m_form->welcomeBlockWrapper->setGeometry(m_welcome);
    m_form->screenWrapper->setGeometry(m_screen);

    // Assigning the same property again replaces the earlier value, so repeated resizes leave one
    // target per widget. The rectangles must match those in placePages() and placeList(), or a
    // resize would make a page jump.
    m_menuState->assignProperty(m_form->mainMenuWrapper, geometry, m_centre);
    m_menuState->assignProperty(m_form->mailTransferWrapper, geometry, m_leftOne);
    m_menuState->assignProperty(m_form->storageTransferWrapper, geometry, m_rightOne);
    m_sendState->assignProperty(m_form->mainMenuWrapper, geometry, m_rightOne);
    m_sendState->assignProperty(m_form->mailTransferWrapper, geometry, m_centre);
    m_sendState->assignProperty(m_form->storageTransferWrapper, geometry, m_rightTwo);
    m_uploadState->assignProperty(m_form->mainMenuWrapper, geometry, m_leftOne);
    m_uploadState->assignProperty(m_form->mailTransferWrapper, geometry, m_leftTwo);
    m_uploadState->assignProperty(m_form->storageTransferWrapper, geometry, m_centre);
    m_collapsedState->assignProperty(m_form->pagesWrapper, geometry, m_centre);
    m_collapsedState->assignProperty(m_form->tranfersListWrapper, geometry, m_below);
    m_expandedState->assignProperty(m_form->pagesWrapper, geometry, m_above);
    m_expandedState->assignProperty(m_form->tranfersListWrapper, geometry, m_expandedList);
}

// The row runs mail, menu, storage from left to right. With send in view they stand at 0, w and
// 2w; with upload in view at -2w, -w and 0.
void LayoutAnimationManager::placePages()
{
    switch (m_page) {
    case SendPage:
        m_form->mainMenuWrapper->setGeometry(m_rightOne);
        m_form->mailTransferWrapper->setGeometry(m_centre);
        m_form->storageTransferWrapper->setGeometry(m_rightTwo);
        break;
    case UploadPage:
        m_form->mainMenuWrapper->setGeometry(m_leftOne);
        m_form->mailTransferWrapper->setGeometry(m_leftTwo);
        m_form->storageTransferWrapper->setGeometry(m_centre);
        break;
    default:
        m_form->mainMenuWrapper->setGeometry(m_centre);
        m_form->mailTransferWrapper->setGeometry(m_leftOne);
        m_form->storageTransferWrapper->setGeometry(m_rightOne);
        break;
    }
}

void LayoutAnimationManager::placeList()
{
    if (m_expanded) {
        // The same place the animation takes it to, so that a resize while
        // the list is open neither shortens it nor leaves a gap below it.
        m_form->pagesWrapper->setGeometry(m_above);
        m_form->tranfersListWrapper->setGeometry(m_expandedList);
    } else {
        m_form->pagesWrapper->setGeometry(m_centre);
        m_form->tranfersListWrapper->setGeometry(m_below);
    }
}

// Records the page before emitting, so a resize during the slide already lays out for the new
// page.
void LayoutAnimationManager::setMenuState()
{
    m_page = MenuPage;
    m_window->setWindowTitle(productTitle);
    emit invokeMenuState();
}

void LayoutAnimationManager::setMailState()
{
    m_page = SendPage;
    m_window->setWindowTitle(productTitle + QStringLiteral(" | Send files to email"));
    emit invokeMailState();
}

void LayoutAnimationManager::setStorageState()
{
    m_page = UploadPage;
    m_window->setWindowTitle(productTitle + QStringLiteral(" | Upload files to storage"));
    emit invokeStorageState();
}

// A call while the list is already open starts no slide, because the expanded state has no
// transition for this signal.
void LayoutAnimationManager::setExpanded()
{
    m_expanded = 1;
    m_form->backButtonFromTransfers->setText(QStringLiteral("hide"));
    m_form->backButtonFromTransfers->setIcon(QIcon(QStringLiteral(":/common/images/down.png")));
    emit invokeExpandedTransferState();
}

void LayoutAnimationManager::setCollapsed()
{
    m_expanded = 0;
    m_form->backButtonFromTransfers->setText(QStringLiteral("show"));
    m_form->backButtonFromTransfers->setIcon(QIcon(QStringLiteral(":/common/images/up.png")));
    emit invokeCollapsedTransferState();
}

// Decides by m_expanded, which flips at once, so a click during the slide already asks for the
// opposite state.
void LayoutAnimationManager::toggleExpander()
{
    if (m_expanded)
        setCollapsed();
    else
        setExpanded();
}

// Buttons and menu actions go through the same set methods, which keep page number, title and
// slide together.
void LayoutAnimationManager::onShowSendFrameButtonClicked()
{
    setMailState();
}

void LayoutAnimationManager::onShowUploadFrameButtonClicked()
{
    setStorageState();
}

void LayoutAnimationManager::onBackButtonFromSendClicked()
{
    setMenuState();
}

void LayoutAnimationManager::onBackButtonFromUploadClicked()
{
    setMenuState();
}

void LayoutAnimationManager::onBackButtonFromTransfersClicked()
{
    toggleExpander();
}

void LayoutAnimationManager::onActionNewSendTriggered()
{
    setMailState();
}

void LayoutAnimationManager::onActionTransfersLogTriggered()
{
    toggleExpander();
}

void LayoutAnimationManager::onActionNewUploadTriggered()
{
    setStorageState();
}

} // namespace mirabold::ui::views

#pragma once

#include <QObject>
#include <QRect>
#include <QSize>

class QMainWindow;
class QParallelAnimationGroup;
class QState;
class QStateMachine;

namespace Ui {
class MainWindow;
}

namespace mirabold::ui::views {

// Places the main window's pages and transfer list and slides them when the
// user changes the page or opens the list. The three pages (menu, send,
// upload) lie side by side in one row and only one is in view; the list lies
// below the pages and rises over them when expanded. A state machine with
// two parallel regions (page, list) animates every change in 200 ms; a
// resize places everything at once for the current states.
class LayoutAnimationManager final : public QObject
{
    Q_OBJECT

public:
    enum Page { MenuPage = 0, SendPage = 1, UploadPage = 2 };

    // The window and its form are the caller's and outlive the manager.
    LayoutAnimationManager(QMainWindow *window, Ui::MainWindow *form);
    ~LayoutAnimationManager() override;
    Q_DISABLE_COPY_MOVE(LayoutAnimationManager)

    void start();
    void handleResize(const QSize &size);
    int pageState() const { return m_page; }
    bool isExpanded() const { return m_expanded != 0; }

    static constexpr int headerHeight = 95;
    static constexpr int bottomBand = 50;
    static constexpr int animationMs = 200;

signals:
    void invokeMenuState();
    void invokeMailState();
    void invokeStorageState();
    void invokeExpandedTransferState();
    void invokeCollapsedTransferState();

public slots:
    void setMenuState();
    void setMailState();
    void setStorageState();
    void setExpanded();
    void setCollapsed();
    void toggleExpander();
    void onShowSendFrameButtonClicked();
    void onShowUploadFrameButtonClicked();
    void onBackButtonFromSendClicked();
    void onBackButtonFromUploadClicked();
    void onBackButtonFromTransfersClicked();
    void onActionNewSendTriggered();
    void onActionTransfersLogTriggered();
    void onActionNewUploadTriggered();

private:
    void placePages();
    void placeList();

    QMainWindow *m_window;
    Ui::MainWindow *m_form;
    int m_page = MenuPage;
    int m_expanded = 0;
    QStateMachine *m_machine;
    QState *m_menuState = nullptr;
    QState *m_sendState = nullptr;
    QState *m_uploadState = nullptr;
    QState *m_collapsedState = nullptr;
    QState *m_expandedState = nullptr;
    int m_width = 0;
    int m_height = 0;
    int m_menuBarHeight = 0;

    QRect m_centre;
    QRect m_rightOne;
    QRect m_rightTwo;
    QRect m_leftOne;
    QRect m_leftTwo;
    QRect m_above;
    QRect m_below;
    QRect m_expandedList;
    QRect m_welcome;
    QRect m_screen;
};

} // namespace mirabold::ui::views

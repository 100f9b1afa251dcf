#pragma once

#include <QObject>

namespace mirabold::ui::widgets {
class WidgetWithImages;
}

namespace mirabold::ui::controllers {

// The main window's link toolbar: gives its seven picture widgets their
// images and opens the account's web page of each of the five links with a
// signed address. It takes the widgets themselves rather than the window's
// form, so that it does not depend on the form class.
class LinkToolbarController final : public QObject
{
    Q_OBJECT

public:
    // The toolbar's widgets from left to right: the strip's left cap, the
    // five links, the right cap.
    struct Widgets
    {
        widgets::WidgetWithImages *header = nullptr;
        widgets::WidgetWithImages *myAccount = nullptr;
        widgets::WidgetWithImages *inbox = nullptr;
        widgets::WidgetWithImages *sent = nullptr;
        widgets::WidgetWithImages *storage = nullptr;
        widgets::WidgetWithImages *contacts = nullptr;
        widgets::WidgetWithImages *footer = nullptr;
    };

    // Sets the toolbar up at once.
    explicit LinkToolbarController(const Widgets &widgets, QObject *parent = nullptr);

public slots:
    void setupLinkToolbar();

    void openMyAccount();
    void openInbox();
    void openSent();
    void openStorage();
    void openContacts();
    // No link of the toolbar leads there.
    void openUsers();

private:
    Q_DISABLE_COPY_MOVE(LinkToolbarController)

    Widgets m_widgets;
};

} // namespace mirabold::ui::controllers

#include "linktoolbarcontroller.h"

#include "ui/helpers/signedlink.h"
#include "ui/widgets/widgetwithimages.h"

#include <QImage>

#include <map>

namespace mirabold::ui::controllers {

namespace {

// The toolbar's images, loaded once and kept for the life of the process:
// the widgets paint from them without owning them, and a window made again
// finds them still there.
const QImage *toolbarImage(const QString &name)
{
    static std::map<QString, QImage> images; // nodes stay put: the pointers handed out stay valid
    auto it = images.find(name);
    if (it == images.end())
        it = images.emplace(name, QImage(QStringLiteral(":/toolbar/") + name)).first;
    return &it->second;
}

} // namespace

LinkToolbarController::LinkToolbarController(const Widgets &widgets, QObject *parent)
    : QObject(parent)
    , m_widgets(widgets)
{
    setupLinkToolbar();
}

void LinkToolbarController::setupLinkToolbar()
{
    m_widgets.header->setNormalImage(toolbarImage(QStringLiteral("left.png")));

    using Slot = void (LinkToolbarController::*)();
    const struct
    {
        widgets::WidgetWithImages *widget;
        const char *image;
        Slot slot;
    } links[] = {
        { m_widgets.myAccount, "m0", &LinkToolbarController::openMyAccount },
        { m_widgets.inbox, "m1", &LinkToolbarController::openInbox },
        { m_widgets.sent, "m2", &LinkToolbarController::openSent },
        { m_widgets.storage, "m3", &LinkToolbarController::openStorage },
        { m_widgets.contacts, "m4", &LinkToolbarController::openContacts },
    };
    for (const auto &link : links) {
        const QString name = QLatin1String(link.image);
        link.widget->setNormalImage(toolbarImage(name + QStringLiteral(".png")));
        link.widget->setHoverImage(toolbarImage(name + QStringLiteral("_h.png")));
        // Unique: setting the toolbar up again must not open a page twice.
        connect(link.widget, &widgets::WidgetWithImages::mouseClicked, this, link.slot, Qt::UniqueConnection);
    }

    m_widgets.footer->setNormalImage(toolbarImage(QStringLiteral("right.png")));
}

void LinkToolbarController::openMyAccount()
{
    helpers::openSignedPage(QStringLiteral("account"));
}

void LinkToolbarController::openInbox()
{
    helpers::openSignedPage(QStringLiteral("inbox"));
}

void LinkToolbarController::openSent()
{
    helpers::openSignedPage(QStringLiteral("sentitems"));
}

void LinkToolbarController::openStorage()
{
    helpers::openSignedPage(QStringLiteral("storage"));
}

void LinkToolbarController::openContacts()
{
    helpers::openSignedPage(QStringLiteral("contacts"));
}

void LinkToolbarController::openUsers()
{
    helpers::openSignedPage(QStringLiteral("users"));
}

} // namespace mirabold::ui::controllers

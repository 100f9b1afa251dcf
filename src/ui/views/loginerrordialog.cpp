#include "loginerrordialog.h"

#include "ui_loginerrordialog.h"

#include <QLabel>
#include <QLayout>

namespace mirabold::ui::views {

LoginErrorDialog::LoginErrorDialog(const QString &message, QWidget *parent)
    : QDialog(parent)
    , m_form(std::make_unique<Ui::LoginErrorDialog>())
{
    m_form->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // 440 x 139 unless the desktop's font needs more for the buttons' texts,
    // which must never be cut.
    const QMargins margins = layout()->contentsMargins();
    const int needed = qMax(m_form->widget_3->sizeHint().width(), m_form->widget_4->sizeHint().width()) + margins.left()
        + margins.right();
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    setFixedSize(qMax(preferredWidth, needed), qMax(preferredHeight, layout()->sizeHint().height()));
    // The message is not wrapped: a long one ends in "..." and shows whole
    // on hovering.
    const int room = width() - margins.left() - margins.right();
    QLabel *label = m_form->errorDescriptionLabel;
    label->setText(label->fontMetrics().elidedText(message, Qt::ElideRight, room));
    label->setToolTip(message);
}

LoginErrorDialog::~LoginErrorDialog() = default;

void LoginErrorDialog::on_ProxySettingsBtn_clicked()
{
    if (m_openProxySettings)
        m_openProxySettings(this);
}

void LoginErrorDialog::on_ConfigureBut_clicked()
{
    m_choice = Configure;
    reject();
}

void LoginErrorDialog::on_LoginBut_clicked()
{
    m_choice = TryAgain;
    reject();
}

void LoginErrorDialog::on_CloseBut_clicked()
{
    reject();
}

} // namespace mirabold::ui::views

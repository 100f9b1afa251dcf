#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QTableWidget;

namespace mirabold::core::records {
class TransferFile;
}

namespace mirabold::ui::models {

// One row of a form's file table: a file or a folder the user picked. The
// entry fills its row's cells itself (fillRow), so that a folder can show its
// compression in its own row; the table owns the entries it holds. An entry
// is ready once the file it will upload exists (a folder: its archive).
class AbstractSelectedEntryModel : public QObject
{
    Q_OBJECT

public:
    explicit AbstractSelectedEntryModel(const QString &path);
    ~AbstractSelectedEntryModel() override;
    Q_DISABLE_COPY_MOVE(AbstractSelectedEntryModel)

    int row() const { return m_row; }
    void setRow(int row) { m_row = row; }
    // As the user picked it; the key for duplicates.
    QString path() const { return m_path; }
    // What is uploaded: the path, or a folder's archive once it exists.
    QString uploadPath() const { return m_uploadPath; }
    QString description() const { return m_description; }
    void setDescription(const QString &description) { m_description = description; }
    qint64 size() const { return m_size; }
    bool isReady() const { return m_ready; }
    // The file name up to its last dot; empty for a name without a dot.
    QString baseName() const;
    // The transfer's record of the upload file, with its digests when they
    // are known already (a folder's archive is hashed while it is written),
    // so that the transfer does not read the file for them again.
    core::records::TransferFile *makeTransferFile() const;

    virtual bool isFolder() const = 0;
    // Why the entry can never become ready (a folder that could not be
    // packed); empty while nothing went wrong.
    virtual QString failure() const { return QString(); }
    // The upload file now belongs to a transfer: a folder's archive is no
    // longer deleted with the entry.
    virtual void releaseUploadFile() { }

    // Creates the cells of the entry's row in the table, at row().
    virtual void fillRow(QTableWidget *table) = 0;
    // The row is gone from the table; its cells must not be touched again.
    void detachRow() { m_table = nullptr; }

    static const QString descriptionPlaceholder;

signals:
    void itemChanged();

protected:
    void setUploadPath(const QString &path) { m_uploadPath = path; }
    void setSize(qint64 size) { m_size = size; }
    void setReady(bool ready) { m_ready = ready; }
    void setUploadDigests(const QString &md5, qint64 chunkSize, const QByteArray &chunkDigests);

    // The table the row is in, while it is.
    QTableWidget *table() const { return m_table; }
    void attachTo(QTableWidget *table) { m_table = table; }

    // The light background of even rows, set on every cell when it is made.
    void paintRowBackground(QTableWidget *table, int column) const;
    // The description cell, editable, with the placeholder while empty.
    void addDescriptionCell(QTableWidget *table);
    void addReadOnlyCell(QTableWidget *table, int column, const QString &text, Qt::Alignment alignment);

private:
    int m_row = 0;
    QString m_path;
    QString m_uploadPath;
    QString m_description;
    qint64 m_size = 0;
    bool m_ready = true;
    QString m_uploadMd5;
    qint64 m_digestChunkSize = 0;
    QByteArray m_chunkDigests;
    QPointer<QTableWidget> m_table;
};

} // namespace mirabold::ui::models

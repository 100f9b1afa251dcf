/*
 * Checks that API commands turn typed arguments into the expected HTTP requests and turn XML
 * answers into the expected records. A fixture set up once holds the argument records; table rows
 * pick a command by number and a record by enumerator, and the test slots build or parse and
 * compare the outcome literally. Requests are compared after encoding, so escaping, parameter
 * order and separators are all pinned. Upload state answers are read in two ways, by a quick
 * reader for the plain form and by the full document reader, and the two must agree whenever the
 * quick one accepts. Configuration and logger are process-wide singletons, so a test that changes
 * a setting affects those running after it.
 */
#include "app/configuration.h"
#include "app/logger.h"
#include "core/api/apicommandmanager.h"
#include "core/api/commands/abstractapicommandresult.h"
#include "core/api/commands/checkchunkstateapicommand.h"
#include "core/api/commands/checkemailapicommand.h"
#include "core/api/commands/commandarguments.h"
#include "core/api/commands/commandid.h"
#include "core/api/commands/createcontactapicommand.h"
#include "core/api/commands/createstorageapicommand.h"
#include "core/api/commands/deletestoragecommand.h"
#include "core/api/commands/deleteuploadedfilecommand.h"
#include "core/api/commands/disposechunksapicommand.h"
#include "core/api/commands/finalizechunksapicommand.h"
#include "core/api/commands/getaccountapicommand.h"
#include "core/api/commands/getcontactsapicommand.h"
#include "core/api/commands/getfoldersapicommand.h"
#include "core/api/commands/getplanapicommand.h"
#include "core/api/commands/getrootfolderapicommand.h"
#include "core/api/commands/getuserapicommand.h"
#include "core/api/commands/getversionapicommand.h"
#include "core/api/commands/getversionsdiffapicommand.h"
#include "core/api/commands/inituploadapicommand.h"
#include "core/api/commands/isabletosendapicommand.h"
#include "core/api/commands/isabletouploadapicommand.h"
#include "core/api/commands/loginapicommand.h"
#include "core/api/commands/sendfileapicommand.h"
#include "core/api/commands/touchmiraboldapicommand.h"
#include "core/api/commands/uploadchunkapicommand.h"
#include "core/api/commands/uploadfilesapicommand.h"
#include "core/api/updates/versiondescription.h"
#include "core/api/updates/versiondescriptionscollection.h"
#include "core/api/uploading/uploadingstate.h"
#include "core/mailcontext.h"
#include "core/network/httprequest.h"
#include "core/network/requestencoding.h"
#include "core/records/accountinfo.h"
#include "core/records/chunkdescriptor.h"
#include "core/records/contactmodel.h"
#include "core/records/filescollectioninfo.h"
#include "core/records/folder.h"
#include "core/records/plan.h"
#include "core/records/sentfilemodel.h"
#include "core/records/transferfile.h"
#include "core/records/uploadedfilestate.h"
#include "core/records/userinfo.h"
#include "core/storagecontext.h"
#include "core/userauthenticationdata.h"
#include "md5/md5.h"

#include <QDomDocument>
#include <QTemporaryDir>
#include <QtTest>

using mirabold::core::api::uploading::UploadingState;
using namespace mirabold::core::api::commands;
using namespace mirabold::core::records;
using mirabold::core::api::ApiCommandManager;
using mirabold::core::network::HttpRequest;
namespace network = mirabold::core::network;
namespace updates = mirabold::core::api::updates;

namespace {

// Makes a fresh command for a numeric id, so that table rows can name commands by plain numbers.
// The caller owns the result. Literals such as 21 in the tables must equal the enumerators used
// here; requestForms() confirms this by comparing commandId() with the number of its row.
std::unique_ptr<AbstractApiCommand> commandFor(int id)
{
    switch (id) {
    case LoginId:
        return std::make_unique<LoginApiCommand>();
    case GetUserId:
        return std::make_unique<GetUserApiCommand>();
    case GetPlanId:
        return std::make_unique<GetPlanApiCommand>();
    case GetAccountId:
        return std::make_unique<GetAccountApiCommand>();
    case GetContactsId:
        return std::make_unique<GetContactsApiCommand>();
    case CreateContactId:
        return std::make_unique<CreateContactApiCommand>();
    case GetRootFolderId:
        return std::make_unique<GetRootFolderApiCommand>();
    case GetFoldersId:
        return std::make_unique<GetFoldersApiCommand>();
    case CreateFolderId:
        return std::make_unique<CreateStorageApiCommand>();
    case DeleteFolderId:
        return std::make_unique<DeleteStorageCommand>();
    case SendFilesId:
        return std::make_unique<SendFileApiCommand>();
    case UploadFilesId:
        return std::make_unique<UploadFilesApiCommand>();
    case IsAbleToSendId:
        return std::make_unique<IsAbleToSendApiCommand>();
    case IsAbleToUploadId:
        return std::make_unique<IsAbleToUploadApiCommand>();
    case CheckEmailId:
        return std::make_unique<CheckEmailApiCommand>();
    case InitUploadId:
        return std::make_unique<InitUploadApiCommand>();
    case UploadChunkId:
        return std::make_unique<UploadChunkApiCommand>();
    case CheckChunkStateId:
        return std::make_unique<CheckChunkStateApiCommand>();
    case FinalizeChunksId:
        return std::make_unique<FinalizeChunksApiCommand>();
    case DisposeChunksId:
        return std::make_unique<DisposeChunksApiCommand>();
    case DeleteUploadedFileId:
        return std::make_unique<DeleteUploadedFileCommand>();
    case GetVersionId:
        return std::make_unique<GetVersionApiCommand>();
    case GetVersionsDiffId:
        return std::make_unique<GetVersionsDiffApiCommand>();
    case TouchId:
        return std::make_unique<TouchMiraboldApiCommand>();
    }
    // An id without a case ends here. The tests dereference the result without looking, so a new
    // table row needs its command added to the switch first.
    return nullptr;
}

// The argument records of the request table, by name.
enum Record {
    // Has no case in argumentsFor(): the arguments exist and carry the row's text, but no record
    // is assigned.
    NoRecord,
    // Stands for passing no arguments object at all. missingArguments() recognises this value and
    // hands nullptr to buildRequest().
    NullArguments,
    Credentials,
    Contact,
    FolderRecord,
    // This and the next two lead to the same model type and differ in the context behind it, which
    // is what lets a row offer a mail command a storage upload and the reverse.
    FullMail,
    PlainMail,
    Storage,
    // Totals and Files are both a FilesCollectionInfo: the first is made from a size and a count,
    // the second from a list of files.
    Totals,
    Files,
    Chunk,
    State,
};

// Wraps a fragment in the envelope of a successful answer. The outcome of setContent() is dropped,
// so the fragment has to be well-formed XML. An empty fragment is useful too: it gives an answer
// with a status and message but no data element.
QDomDocument answer(const QString &data)
{
    QDomDocument document;
    document.setContent(QStringLiteral("<response><status>1</status><message>Fine</message>") + data
                        + QStringLiteral("</response>"));
    return document;
}

} // namespace

// Qt Test runs the private slots in the order of their declaration, with initTestCase() before the
// rest, and calls a slot named like a test plus "_data" to fill that test's table. The argument
// records are members because the requests refer to them by pointer; after the setup the tests
// only read them.
class TestApiCommands : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void requestForms_data();
    void requestForms();
    void chunkRequest();
    void versionsDiffForDevelopers();
    void missingArguments_data();
    void missingArguments();
    void parseAccount_data();
    void parseAccount();
    void parseUserPlanAndFolder();
    void parseLists();
    void parseCreated();
    void checkAnswers_data();
    void checkAnswers();
    void parseTexts();
    void chunkStateAnswers_data();
    void chunkStateAnswers();
    void plainStateReadingDeclinesOrAgrees_data();
    void plainStateReadingDeclinesOrAgrees();
    void plainStateReadingAfterAnother_data();
    void plainStateReadingAfterAnother();
    void chunkStateOutlivesAnswer();
    void versions();

private:
    CommandArguments argumentsFor(int record, const QString &text) const;

    // Holds the settings, the log and the small input files, and removes them when it is
    // destroyed. Being declared first, it is destroyed after the other members.
    QTemporaryDir m_dir;
    // The characters are picked to need escaping: the plus sign, at sign, space, ampersand and a
    // letter outside ASCII each have to come out percent-encoded in the login body.
    mirabold::core::UserAuthenticationData m_credentials { QStringLiteral("a+b@c.de"), QString::fromUtf8("p w&ä"),
                                                           QStringLiteral("api.example") };
    // The apostrophe is here because it must be sent as %27, the plus in the address because an
    // unescaped one would mean a space in a form body.
    ContactModel m_contact { QString::fromUtf8("Jürgen"), QStringLiteral("O'Neil"), QStringLiteral("j+1@x.de") };
    // Name first, then description: the create request is expected to send "Räume" as name and "a
    // b" as description.
    Folder m_folder { QString::fromUtf8("Räume"), QStringLiteral("a b") };
    // The contexts and files are declared ahead of the models built on raw pointers to them.
    // Members are destroyed in reverse order, so the models go first; keep that order when adding
    // members.
    std::unique_ptr<mirabold::core::MailContext> m_fullMail;
    std::unique_ptr<mirabold::core::MailContext> m_plainMail;
    std::unique_ptr<mirabold::core::StorageContext> m_storage;
    // Held through unique_ptr so that the files keep their addresses while the vector grows. The
    // models and the init collection are given those raw addresses.
    std::vector<std::unique_ptr<TransferFile>> m_files;
    std::unique_ptr<SentFileModel> m_fullMailModel;
    std::unique_ptr<SentFileModel> m_plainMailModel;
    std::unique_ptr<SentFileModel> m_storageModel;
    // Total size, then number of files. The size does not fit 32 bits: cut to them, 5000000000
    // would become 705032704, and the expected requests would no longer match.
    FilesCollectionInfo m_totals { 5000000000, 3 };
    std::unique_ptr<FilesCollectionInfo> m_initFiles;
    // Only a default value until initTestCase() assigns the real chunk; the same goes for the
    // smart pointers above, which start out null.
    ChunkDescriptor m_chunk;
    UploadedFileState m_state;
};

// Builds everything the rows refer to. The steps depend on each other: the temporary directory
// must be usable before settings, log and files are placed in it, and the contexts and files must
// exist before models are made from them. A failed check here makes Qt Test skip the remaining
// tests.
void TestApiCommands::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The path is handed over with a closing slash, which QTemporaryDir::path() does not supply.
    mirabold::Configuration::instance()->init(m_dir.path() + QLatin1Char('/'));
    // missingArguments() waits for debug messages, so the threshold has to be low enough to let
    // them through.
    mirabold::Logger::instance()->setMinimumLevel(mirabold::Configuration::Trace);
    QVERIFY(mirabold::Logger::instance()->open(m_dir.filePath(QStringLiteral("client.log"))));

    // Shows up as user_id=5 in the request that creates a contact.
    m_contact.setUserId(5);
    // Two different numbers, so that a mix-up shows: deleting and listing must send the folder's
    // own id 9, creating must send the parent's id 4.
    m_folder.setId(9);
    m_folder.setParentId(4);

    // Recipients, subject, message, in this order. The comma and space between the two addresses
    // must arrive as %2C%20.
    m_fullMail = std::make_unique<mirabold::core::MailContext>(QStringLiteral("a@b.c, d@e.f"),
                                                               QStringLiteral("Hi there"), QStringLiteral("Zeile"));
    // Each of these three options adds a field of its own to the send request: password,
    // downloads_limit=3 and expiration_limit=7.
    m_fullMail->setPassword(QStringLiteral("s3cret!"));
    m_fullMail->setMaxDownloads(3);
    m_fullMail->setExpireDays(7);
    // The counterpart without options. Its null subject and message are still sent, as empty
    // fields, whereas password and limits must be left out altogether.
    m_plainMail = std::make_unique<mirabold::core::MailContext>(QStringLiteral("a@b.c"), QString(), QString());
    m_storage = std::make_unique<mirabold::core::StorageContext>(&m_folder);

    // Files for the init request: one with a known (deliberately false)
    // digest, one to be digested now, one named with backslashes.
    auto write = [this](const QString &name, const QByteArray &content) {
        // Creates a file in the temporary directory and returns its full path. The QFile closes,
        // and so flushes, when the lambda returns, which means that the sizes and digests taken
        // later see the whole content.
        QFile file(m_dir.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(content);
        return file.fileName();
    };
    // Three bytes of content, which the init request must report as size 3; the space in the name
    // has to be escaped there.
    m_files.push_back(std::make_unique<TransferFile>(write(QStringLiteral("a b.txt"), "abc"), QStringLiteral("eins")));
    m_files.push_back(std::make_unique<TransferFile>(write(QStringLiteral("c.bin"), "defg"), QString()));
    // No such file is written, so size 0 is expected for it. The name must be cut after the last
    // backslash, giving "x y.txt", on platforms where the backslash is no path separator as well.
    m_files.push_back(std::make_unique<TransferFile>(QStringLiteral("C:\\dir\\x y.txt"), QString::fromUtf8("Grüße")));
    // The ids equal the positions in m_files and reappear as the index in keys such as
    // files[1][name].
    for (int i = 0; i < 3; ++i)
        m_files[i]->setId(i);
    // Not the digest of "abc". Finding it unchanged in the request proves that a digest already
    // set is used as it stands instead of being computed again. The second file gets none and must
    // be digested on demand.
    m_files[0]->setMd5(QStringLiteral("ffffffffffffffffffffffffffffffff"));
    // There is no content to digest for this path, so the value is set by hand.
    m_files[2]->setMd5(QStringLiteral("00000000000000000000000000000000"));

    // The models keep working on the contexts, which remain owned by the fixture; get() passes no
    // ownership.
    m_fullMailModel = std::make_unique<SentFileModel>(m_fullMail.get());
    m_plainMailModel = std::make_unique<SentFileModel>(m_plainMail.get());
    m_storageModel = std::make_unique<SentFileModel>(m_storage.get());
    // All three uploads share the id U1, the upload_id that the send and storage rows expect.
    for (SentFileModel *model : { m_fullMailModel.get(), m_plainMailModel.get(), m_storageModel.get() })
        model->setUploadId(QStringLiteral("U1"));
    // Two files give the fields description[0] and description[1]; the second has no description
    // and is expected as an empty field, not left out.
    m_fullMailModel->addFile(m_files[0].get());
    m_fullMailModel->addFile(m_files[1].get());
    m_plainMailModel->addFile(m_files[0].get());
    // The storage upload takes all three files, including the one that does not exist on disk. Its
    // request carries only descriptions, so neither size nor digest matters there.
    for (const auto &file : m_files)
        m_storageModel->addFile(file.get());
    // Listed out of id order: the request walks the ids.
    m_initFiles = std::make_unique<FilesCollectionInfo>(
        QList<TransferFile *> { m_files[2].get(), m_files[0].get(), m_files[1].get() });

    // Upload id, file id 2, content, digest, chunk id 4. The size is not passed: the expected
    // chunk_size=3 follows from the three bytes "xyz".
    m_chunk = ChunkDescriptor(QStringLiteral("U1"), 2, QByteArray("xyz"),
                              QStringLiteral("d16fb36f0911f878998c136191af705e"), 4);
    // One file id is all the delete request needs; it is sent as file_ids[0]=2.
    m_state.setFileId(2);
}

// Translates a row's enumerator into command arguments. The record is only pointed to and belongs
// to the fixture, so the result must not outlive this object. NoRecord and NullArguments have no
// case and leave the record as a new CommandArguments has it.
CommandArguments TestApiCommands::argumentsFor(int record, const QString &text) const
{
    CommandArguments arguments;
    arguments.text = text;
    switch (record) {
    case Credentials:
        arguments.record = &m_credentials;
        break;
    case Contact:
        arguments.record = &m_contact;
        break;
    case FolderRecord:
        arguments.record = &m_folder;
        break;
    case FullMail:
        // A SentFileModel in three cases of this switch. A command can therefore not rely on the
        // type alone to tell mail from storage, and missingArguments() tries exactly that mix-up.
        arguments.record = m_fullMailModel.get();
        break;
    case PlainMail:
        arguments.record = m_plainMailModel.get();
        break;
    case Storage:
        arguments.record = m_storageModel.get();
        break;
    case Totals:
        arguments.record = &m_totals;
        break;
    case Files:
        arguments.record = m_initFiles.get();
        break;
    case Chunk:
        arguments.record = &m_chunk;
        break;
    case State:
        arguments.record = &m_state;
        break;
    }
    return arguments;
}

// Rows of command, record, text and the expected method, URL and body. GET parameters are expected
// in the URL, POST parameters in the body. Parameters come sorted by key, e.g. email, firstname,
// lastname, user_id. In a body each pair ends in an ampersand, the last one too, while a query has
// them only between pairs. Brackets in keys stay as they are; values are percent-encoded.
void TestApiCommands::requestForms_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("record");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("method");
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<QByteArray>("body");

    // The host part comes from the string requestForms() passes to buildRequest(), so the two must
    // name the same host.
    const QByteArray api = "https://api.example/client/";
    // Login sits directly below client/, the other service calls below call_api/.
    const QByteArray callApi = api + "call_api/";
    // Kept as int because the column is declared as int; Qt Test checks the type of each value
    // streamed into a row.
    const int get = HttpRequest::Get;
    const int post = HttpRequest::Post;

    QTest::newRow("1 login") << 1 << int(Credentials) << QString() << post << api + "login"
                             << QByteArray("email=a%2Bb%40c.de&password=p%20w%26%C3%A4&");
    QTest::newRow("2 user") << 2 << int(NoRecord) << QString() << get << callApi + "common/get_user.xml"
                            << QByteArray();
    QTest::newRow("3 plan") << 3 << int(NoRecord) << QString() << get << callApi + "common/get_plan.xml"
                            << QByteArray();
    QTest::newRow("4 account") << 4 << int(NoRecord) << QString() << get << callApi + "common/get_account.xml"
                               << QByteArray();
    QTest::newRow("10 contacts") << 10 << int(NoRecord) << QString() << get << callApi + "addressbook/get_contacts.xml"
                                 << QByteArray();
    QTest::newRow("11 create contact") << 11 << int(Contact) << QString() << post
                                       << callApi + "addressbook/create_contact.xml"
                                       << QByteArray(
                                              "email=j%2B1%40x.de&firstname=J%C3%BCrgen&lastname=O%27Neil&user_id=5&");
    QTest::newRow("20 root folder") << 20 << int(NoRecord) << QString() << get
                                    << callApi + "storage/get_root_folder.xml" << QByteArray();
    // Next to this one, command 21 appears twice: the record is optional there. Without it the URL
    // has no query and asks for all folders.
    QTest::newRow("21 all folders") << 21 << int(NoRecord) << QString() << get << callApi + "storage/get_folders.xml"
                                    << QByteArray();
    // With a folder, its own id 9 becomes parent_folder_id, because the folder given is the one
    // whose children are wanted.
    QTest::newRow("21 below a folder") << 21 << int(FolderRecord) << QString() << get
                                       << callApi + "storage/get_folders.xml?parent_folder_id=9" << QByteArray();
    // Here parent_folder_id is 4, the parent stored in the record, and the folder's own id 9 is
    // not sent.
    QTest::newRow("22 create folder") << 22 << int(FolderRecord) << QString() << post
                                      << callApi + "storage/create_folder.xml"
                                      << QByteArray("description=a%20b&name=R%C3%A4ume&parent_folder_id=4&");
    QTest::newRow("23 delete folder") << 23 << int(FolderRecord) << QString() << post
                                      << callApi + "storage/delete_folders.xml" << QByteArray("folder_id=9&");
    // Two descriptions for two files, and all optional fields present. Compare the next row, where
    // the optional ones vanish.
    QTest::newRow("30 send, everything set")
        << 30 << int(FullMail) << QString() << post << callApi + "exchange/send.xml"
        << QByteArray("description[0]=eins&description[1]=&downloads_limit=3&expiration_limit=7&message=Zeile&"
                      "password=s3cret%21&recipients=a%40b.c%2C%20d%40e.f&subject=Hi%20there&upload_id=U1&");
    // Empty message and subject stay in the body; password, downloads_limit and expiration_limit
    // must not appear, not even empty.
    QTest::newRow("30 send, no protection")
        << 30 << int(PlainMail) << QString() << post << callApi + "exchange/send.xml"
        << QByteArray("description[0]=eins&message=&recipients=a%40b.c&subject=&upload_id=U1&");
    // The storage form of an upload sends a folder_id in place of recipients, subject and message.
    QTest::newRow("31 storage upload")
        << 31 << int(Storage) << QString() << post << callApi + "storage/upload.xml"
        << QByteArray("description[0]=eins&description[1]=&description[2]=Gr%C3%BC%C3%9Fe&folder_id=9&upload_id=U1&");
    // The total passes through unshortened although it exceeds 4294967295, the largest unsigned
    // 32-bit number.
    QTest::newRow("32 able to send") << 32 << int(Totals) << QString() << get
                                     << callApi + "exchange/is_able_to_send.xml?number_of_files=3&total_size=5000000000"
                                     << QByteArray();
    // Takes the same record as the row before but sends the size alone; the number of files is
    // left out.
    QTest::newRow("33 able to upload") << 33 << int(Totals) << QString() << get
                                       << callApi + "storage/is_able_to_upload.xml?total_size=5000000000"
                                       << QByteArray();
    // The list of addresses is passed on as one text: semicolon and space become %3B%20, the plus
    // %2B and the at signs %40.
    QTest::newRow("34 check e-mail") << 34 << int(NoRecord) << QStringLiteral("a@b.c; d+e@f.g") << get
                                     << callApi + "exchange/test_email_string.xml?email_string=a%40b.c%3B%20d%2Be%40f.g"
                                     << QByteArray();
    // The files were listed as 2, 0, 1 but must come out as 0, 1, 2. File 0 keeps its preset
    // digest, file 1 gets the one computed from "defg", and the total is 3 + 4 + 0 = 7.
    QTest::newRow("40 init upload")
        << 40 << int(Files) << QString() << post << callApi + "uploader/init.xml"
        << "files[0][md5]=ffffffffffffffffffffffffffffffff&files[0][name]=a%20b.txt&files[0][size]=3&files[1][md5]="
            + mirabold::md5::md5OfBytes("defg").toLatin1()
            + "&files[1][name]=c.bin&files[1][size]=4&files[2][md5]=00000000000000000000000000000000&"
              "files[2][name]=x%20y.txt&files[2][size]=0&number_of_files=3&total_size=7&";
    // Without a list of files the same command sends just the two totals and no files[...] fields.
    QTest::newRow("40 init upload, totals only")
        << 40 << int(Totals) << QString() << post << callApi + "uploader/init.xml"
        << QByteArray("number_of_files=3&total_size=5000000000&");
    // The upload id travels as text, not as a record. The space in it shows that it is escaped in
    // a query.
    QTest::newRow("42 upload state") << 42 << int(NoRecord) << QStringLiteral("U 1") << get
                                     << callApi + "uploader/get_state.xml?upload_id=U%201" << QByteArray();
    QTest::newRow("43 finalize") << 43 << int(NoRecord) << QStringLiteral("U1") << post
                                 << callApi + "uploader/finalize.xml" << QByteArray("upload_id=U1&");
    QTest::newRow("44 dispose") << 44 << int(NoRecord) << QStringLiteral("U1") << post
                                << callApi + "uploader/dispose.xml" << QByteArray("upload_id=U1&");
    QTest::newRow("45 delete file") << 45 << int(State) << QString() << post << callApi + "uploader/delete_files.xml"
                                    << QByteArray("file_ids[0]=2&");
    // A POST although there is nothing to send; the body must be empty.
    QTest::newRow("50 version") << 50 << int(NoRecord) << QString() << post << callApi + "desktop_tool/get_version.xml"
                                << QByteArray();
    // The row supplies neither record nor text, so the command itself provides the version number.
    // When that number changes, this row and versionsDiffForDevelopers() have to follow together.
    QTest::newRow("51 versions diff") << 51 << int(NoRecord) << QString() << post
                                      << callApi + "desktop_tool/get_versions_diff.xml"
                                      << QByteArray("from_version=4.11&");
    // Plain http and no API path. This is the address used as long as the setting
    // Developers.touchUrl does not give another.
    QTest::newRow("60 touch") << 60 << int(NoRecord) << QString() << post << QByteArray("http://www.mirabold.com/")
                              << QByteArray();
}

// Builds the request of one row and compares it after encoding. The argument object has to live
// until the comparisons are done or the request may not need it; keeping it in a local covers
// both.
void TestApiCommands::requestForms()
{
    QFETCH(int, command);
    QFETCH(int, record);
    QFETCH(QString, text);
    QFETCH(int, method);
    QFETCH(QByteArray, url);
    QFETCH(QByteArray, body);

    const auto apiCommand = commandFor(command);
    // Ties the number in the row to the class that commandFor() chose, so a wrong case in the
    // switch shows here.
    QCOMPARE(apiCommand->commandId(), command);
    const CommandArguments arguments = argumentsFor(record, text);
    // The touch address depends on neither the login nor the API host.
    const auto request
        = apiCommand->buildRequest(command == TouchId ? QString() : QStringLiteral("api.example"), &arguments);
    // Refused arguments give a null request, which must be caught before the dereferences below.
    QVERIFY(request);
    QCOMPARE(request->method(), method);
    // Chunks are the one multipart case tested; chunkRequest() covers it.
    QVERIFY(!request->isMultipart());
    // For GET the parameters are joined to the URL first. toEncoded() gives the bytes as sent, so
    // %2B and a bare plus stay distinguishable; a decoded URL would hide the difference.
    if (method == HttpRequest::Get) {
        QCOMPARE(network::queryUrl(*request).toEncoded(), url);
    } else {
        // For POST the URL and the body are checked apart, so a parameter that slipped into the
        // URL would fail the first comparison.
        QCOMPARE(request->url().toUtf8(), url);
        QCOMPARE(network::formBody(*request), body);
    }
}

// Pins the multipart upload byte by byte, as line ends and boundaries are part of the format.
void TestApiCommands::chunkRequest()
{
    const CommandArguments arguments = argumentsFor(Chunk, QString());
    // The command is a temporary and gone after this statement, so the request must not refer back
    // to it.
    const auto request = UploadChunkApiCommand().buildRequest(QStringLiteral("api.example"), &arguments);
    QVERIFY(request);
    QCOMPARE(request->url(), QStringLiteral("https://api.example/client/call_api/uploader/upload.xml"));
    QCOMPARE(request->method(), int(HttpRequest::Post));
    QVERIFY(request->isMultipart());

    // One plain field between two boundaries. The return type is spelled out because with Qt's
    // string builder enabled the plus signs would yield an expression referring to temporaries
    // instead of a finished QByteArray.
    auto part = [](const QByteArray &name, const QByteArray &value) -> QByteArray {
        return "--ocs971uzhlxmued\r\nContent-Disposition: form-data;name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    };
    // The content comes first, as a file with name and type, followed by the plain fields sorted
    // by name. The body starts with an empty line end, and the closing boundary has two extra
    // dashes and no line end after it.
    const QByteArray expected = "\r\n--ocs971uzhlxmued\r\nContent-Disposition: form-data;name=\"chunk\";"
                                "filename=\"mirabold_chunk\"\r\nContent-Type: text/plain\r\n\r\nxyz\r\n"
        + part("chunk_id", "4") + part("chunk_md5", "d16fb36f0911f878998c136191af705e") + part("chunk_size", "3")
        + part("file_id", "2") + part("upload_id", "U1") + "--ocs971uzhlxmued--";
    QCOMPARE(network::multipartBody(*request), expected);
}

// Checks the two developer settings. They live in the shared configuration, so the switch is set
// back for the tests that follow.
void TestApiCommands::versionsDiffForDevelopers()
{
    mirabold::Configuration::instance()->setValue(QStringLiteral("Developers.isForDevelopers"), QStringLiteral("yes"));
    const CommandArguments none;
    // The switch is read while the request is built, so the request has to be made between the two
    // setValue() calls.
    const auto request = GetVersionsDiffApiCommand().buildRequest(QStringLiteral("h"), &none);
    // Reset before the comparison because QCOMPARE leaves the function when it fails, and the
    // switch would then stay on.
    mirabold::Configuration::instance()->setValue(QStringLiteral("Developers.isForDevelopers"), QStringLiteral("no"));
    // The extra dev=1 stands first because the keys are sorted.
    QCOMPARE(network::formBody(*request), QByteArray("dev=1&from_version=4.11&"));

    mirabold::Configuration::instance()->setValue(QStringLiteral("Developers.touchUrl"),
                                                  QStringLiteral("http://127.0.0.1:9/"));
    // This command gets by with a null argument pointer and an empty host. The temporary request
    // lives until the whole comparison is over, so reading its URL here is valid.
    QCOMPARE(TouchMiraboldApiCommand().buildRequest(QString(), nullptr)->url(), QStringLiteral("http://127.0.0.1:9/"));
    mirabold::Configuration::instance()->setValue(QStringLiteral("Developers.touchUrl"), QString());
}

// Pairs commands with arguments they cannot use and gives the debug line each must log. The
// wording is compared literally and does not always name the type the command takes: command 21
// wants a folder yet speaks of SentFileModel. Changing a message means changing its row.
void TestApiCommands::missingArguments_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("record");
    // String literals in the rows arrive as QString, since Qt Test converts a streamed const char
    // pointer to that type.
    QTest::addColumn<QString>("logLine");
    QTest::newRow("1 none") << 1 << int(NullArguments) << "Can't cast argument to UserAuthenticationData";
    QTest::newRow("1 wrong record") << 1 << int(FolderRecord) << "Can't cast argument to UserAuthenticationData";
    QTest::newRow("11") << 11 << int(NoRecord) << "Can't cast argument to ContactModel";
    QTest::newRow("21 none") << 21 << int(NullArguments) << "Can't cast argument to SentFileModel";
    QTest::newRow("21 wrong record") << 21 << int(Contact) << "Can't cast argument to SentFileModel";
    QTest::newRow("22") << 22 << int(NoRecord) << "Can't cast argument to Storage model";
    QTest::newRow("23") << 23 << int(Contact) << "Can't cast argument to Storage model";
    QTest::newRow("30 none") << 30 << int(NoRecord) << "Can't cast argument to SentFileModel";
    // The record has the right type, but the context behind it is a storage upload, which a mail
    // command must refuse. The next row tries the reverse.
    QTest::newRow("30 storage context") << 30 << int(Storage) << "Can't cast argument to SentFileModel";
    QTest::newRow("31 mail context") << 31 << int(FullMail) << "Can't cast argument to SentFileModel";
    // Absent arguments and arguments without a record are answered with the same line here, unlike
    // a wrong type elsewhere in the table.
    QTest::newRow("32") << 32 << int(NoRecord) << "Arguments is NULL";
    QTest::newRow("33") << 33 << int(NullArguments) << "Arguments is NULL";
    QTest::newRow("34") << 34 << int(NullArguments) << "Arguments is NULL";
    QTest::newRow("40") << 40 << int(NoRecord) << "Can't cast argument to ChunksFileUploader";
    QTest::newRow("41") << 41 << int(NoRecord) << "Can't cast argument to SentFileModel";
    // Commands 42 to 44 take their upload id from the text, so the case tried is a null pointer,
    // not an absent record.
    QTest::newRow("42") << 42 << int(NullArguments) << "Can't cast argument to SentFileModel";
    QTest::newRow("43") << 43 << int(NullArguments) << "Can't cast argument to SentFileModel";
    QTest::newRow("44") << 44 << int(NullArguments) << "Can't cast argument to SentFileModel";
    QTest::newRow("45") << 45 << int(NoRecord) << "Can't cast argument to Storage model";
}

// Expects a null request and a debug line for each row.
void TestApiCommands::missingArguments()
{
    QFETCH(int, command);
    QFETCH(int, record);
    QFETCH(QString, logLine);
    const CommandArguments arguments = argumentsFor(record, QString());
    // Has to be announced before the call. Besides keeping the line out of the output, this makes
    // the test fail if the message never comes.
    QTest::ignoreMessage(QtDebugMsg, logLine.toUtf8().constData());
    // For NullArguments the object made above is set aside and nullptr passed, which is the one
    // place where the two enumerators without a record differ.
    QVERIFY(!commandFor(command)->buildRequest(QStringLiteral("h"), record == NullArguments ? nullptr : &arguments));
}

// The byte counts exceed the signed 32-bit maximum of 2147483647: 3221225472 is 3 GiB, 10737418240
// is 10 GiB.
void TestApiCommands::parseAccount_data()
{
    QTest::addColumn<QString>("data");
    QTest::addColumn<bool>("unlimited");
    QTest::addColumn<int>("sendsLimit");
    QTest::addColumn<qint64>("storageLimit");
    QTest::addColumn<bool>("limitable");
    // A sends_max of -1 means unlimited, and sendsLimit() still returns the raw -1.
    QTest::newRow("unlimited sends, big storage")
        << "<data><is_download_limitable>1</is_download_limitable><is_group>0</is_group><sends_max>-1</sends_max>"
           "<sends_used>4</sends_used><storage_max>10737418240</storage_max><storage_used>3221225472</storage_used></"
           "data>"
        << true << -1 << qint64(10737418240) << true;
    // storage_max and is_group are absent and must read as 0 and false. A 2 for
    // is_download_limitable is not taken as true.
    QTest::newRow("25 sends")
        << "<data><sends_max>25</sends_max><sends_used>4</sends_used>"
           "<storage_used>3221225472</storage_used><is_download_limitable>2</is_download_limitable></data>"
        << false << 25 << qint64(0) << false;
}

// Parses one account and compares it with its row. QTEST compares with the column named in its
// second argument; values that are the same in both rows are written out as literals.
void TestApiCommands::parseAccount()
{
    QFETCH(QString, data);
    const auto result = GetAccountApiCommand().parse(answer(data));
    QVERIFY(!result->hasError());
    const AccountInfo *account = result->dataAs<AccountInfo>();
    QVERIFY(account);
    QTEST(account->hasUnlimitedSends(), "unlimited");
    QTEST(account->sendsLimit(), "sendsLimit");
    QTEST(account->storageLimit(), "storageLimit");
    QTEST(account->isDownloadLimitable(), "limitable");
    QCOMPARE(account->sendsUsed(), 4);
    QCOMPARE(account->storageUsed(), qint64(3221225472));
    QVERIFY(!account->isGroup());
    QCOMPARE(result->dataAs<Plan>(), nullptr); // the payload's type is checked
}

// Covers answers that hold a single record directly inside the data element.
void TestApiCommands::parseUserPlanAndFolder()
{
    const auto user = GetUserApiCommand().parse(
        answer(QStringLiteral("<data><user_id>12</user_id><firstname>Ann</firstname><lastname>Lee</lastname></data>")));
    QCOMPARE(user->dataAs<UserInfo>()->id(), 12);
    QCOMPARE(user->dataAs<UserInfo>()->firstName(), QStringLiteral("Ann"));
    QCOMPARE(user->dataAs<UserInfo>()->lastName(), QStringLiteral("Lee"));

    // The storage of 5 GiB again needs a 64-bit number.
    const auto plan = GetPlanApiCommand().parse(
        answer(QStringLiteral("<data><plan_id>10</plan_id><name>Pro</name><storage>5368709120</storage></data>")));
    QCOMPARE(plan->dataAs<Plan>()->id(), 10);
    QCOMPARE(plan->dataAs<Plan>()->name(), QStringLiteral("Pro"));
    QCOMPARE(plan->dataAs<Plan>()->storage(), qint64(5368709120));

    // Without data: empty records, not errors.
    const auto empty = GetPlanApiCommand().parse(answer(QString()));
    QVERIFY(!empty->hasError());
    // The record is present with default values, so a caller can read it without a check for null.
    QCOMPARE(empty->dataAs<Plan>()->id(), 0);
    QVERIFY(empty->dataAs<Plan>()->name().isEmpty());

    const auto root = GetRootFolderApiCommand().parse(
        answer(QStringLiteral("<data><folder_id>1</folder_id><name>Root</name><description>top</"
                              "description><parent_id>5</parent_id></data>")));
    const Folder *folder = root->dataAs<Folder>();
    QCOMPARE(folder->id(), 1);
    QCOMPARE(folder->name(), QStringLiteral("Root"));
    QCOMPARE(folder->description(), QStringLiteral("top"));
    // The answer says parent_id 5, yet the root folder must report 0: its parent is not taken over
    // from the answer.
    QCOMPARE(folder->parentId(), 0);
}

// Covers answers with any number of records and shows how foreign or incomplete entries are
// treated.
void TestApiCommands::parseLists()
{
    const auto none = GetContactsApiCommand().parse(answer(QStringLiteral("<data><other/></data>")));
    // The payload must exist even when it is empty; a null pointer would mean that there is no
    // list at all.
    QVERIFY(none->dataAs<QList<ContactModel>>());
    QVERIFY(none->dataAs<QList<ContactModel>>()->isEmpty());

    // Two contacts with a foreign element between them, which must be skipped without ending the
    // list. The second contact lacks names and user id.
    const auto contacts = GetContactsApiCommand().parse(answer(QStringLiteral(
        "<data><Mirabold_Contact><contact_id>3</contact_id><email>z@x.de</email><firstname>Zed</firstname>"
        "<lastname></lastname><user_id>12</user_id></Mirabold_Contact><other/>"
        "<Mirabold_Contact><contact_id>1</contact_id><email>a@x.de</email></Mirabold_Contact></data>")));
    const QList<ContactModel> list = *contacts->dataAs<QList<ContactModel>>();
    QCOMPARE(list.size(), 2);
    QCOMPARE(list[0].id(), 3);
    QCOMPARE(list[0].email(), QStringLiteral("z@x.de"));
    QCOMPARE(list[0].userId(), 12);
    // First name, a space, last name. With an empty last name the space remains.
    QCOMPARE(list[0].displayName(), QStringLiteral("Zed "));
    QCOMPARE(list[1].id(), 1);

    // Folders come in elements named stdClass. The ids 7 and 1 are given in falling order so that
    // sorting would be noticed.
    const auto folders = GetFoldersApiCommand().parse(answer(
        QStringLiteral("<data><stdClass><folder_id>7</folder_id><name>B</name><parent_id>1</parent_id></stdClass>"
                       "<stdClass><folder_id>1</folder_id><name>A</name><parent_id>0</parent_id><description>d</"
                       "description></stdClass></data>")));
    const QList<Folder> folderList = *folders->dataAs<QList<Folder>>();
    QCOMPARE(folderList.size(), 2);
    QCOMPARE(folderList[0].id(), 7); // the service's order, not sorted
    QCOMPARE(folderList[0].parentId(), 1);
    QCOMPARE(folderList[1].description(), QStringLiteral("d"));
}

// Creation answers hold the new record one level below data, in the same elements as the lists.
void TestApiCommands::parseCreated()
{
    const auto contact = CreateContactApiCommand().parse(answer(
        QStringLiteral("<data><Mirabold_Contact><contact_id>8</contact_id><email>n@x.de</email><firstname>N</firstname>"
                       "<lastname>M</lastname><user_id>12</user_id></Mirabold_Contact></data>")));
    QCOMPARE(contact->dataAs<ContactModel>()->id(), 8);
    QCOMPARE(contact->dataAs<ContactModel>()->email(), QStringLiteral("n@x.de"));
    // The answer carries user_id 12, but the result must show 0. The list of contacts in
    // parseLists() does take over the same field.
    QCOMPARE(contact->dataAs<ContactModel>()->userId(), 0);

    const auto folder = CreateStorageApiCommand().parse(answer(QStringLiteral(
        "<data><stdClass><folder_id>11</folder_id><name>New</name><parent_id>1</parent_id></stdClass></data>")));
    QCOMPARE(folder->dataAs<Folder>()->id(), 11);
    // For a folder the parent id is taken over, unlike for the root folder in
    // parseUserPlanAndFolder().
    QCOMPARE(folder->dataAs<Folder>()->parentId(), 1);
    QCOMPARE(folder->dataAs<Folder>()->name(), QStringLiteral("New"));
}

// Nine rows, three answers for each of three commands. addRow() formats the name like printf,
// which keeps the names distinct.
void TestApiCommands::checkAnswers_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("data");
    QTest::addColumn<bool>("refused");
    for (int command : { 32, 33, 34 }) {
        QTest::addRow("%d allowed", command) << command << "<data>1</data>" << false;
        QTest::addRow("%d refused", command) << command << "<data>0</data>" << true;
        // No data element counts as a refusal, so an incomplete answer never reads as permission.
        QTest::addRow("%d no data", command) << command << "" << true;
    }
}

// For these commands a yes or no in the data decides about success, even though the envelope
// reports status 1.
void TestApiCommands::checkAnswers()
{
    QFETCH(int, command);
    QFETCH(QString, data);
    QFETCH(bool, refused);
    const auto result = commandFor(command)->parse(answer(data));
    QCOMPARE(result->hasError(), refused);
    // A refusal adds no messages or codes. The explanation shown to the user is then the
    // envelope's message, "Fine" in these answers.
    QVERIFY(result->errorMessages().isEmpty());
    QVERIFY(result->errorCodes().isEmpty());
    QCOMPARE(result->text(), QStringLiteral("Fine"));
    QCOMPARE(result->fullErrorText(), QStringLiteral("Fine"));
}

// Two commands deliver the text of the data element as their result. The loop below covers those
// that report nothing but success.
void TestApiCommands::parseTexts()
{
    QCOMPARE(InitUploadApiCommand().parse(answer(QStringLiteral("<data>up-42</data>")))->text(),
             QStringLiteral("up-42"));
    QCOMPARE(GetVersionApiCommand().parse(answer(QStringLiteral("<data>4.14</data>")))->text(), QStringLiteral("4.14"));
    for (int command : { 1, 23, 30, 31, 41, 43, 44, 45 }) {
        // The data "x" must be ignored, and so must the envelope's message: the text stays empty
        // here, while checkAnswers() finds "Fine" in it.
        const auto result = commandFor(command)->parse(answer(QStringLiteral("<data>x</data>")));
        QVERIFY(!result->hasError());
        QVERIFY(!result->hasData());
        QVERIFY(result->text().isEmpty());
    }
}

namespace {

// Records expected at some indexes in an answer, each as describe() gives it.
using ExpectedStates = QMap<int, QString>;

// A record as one line, so that a table row names what it expects.
QString describe(const UploadedFileState &state)
{
    // All seven values are passed as strings in one call, which replaces the markers in a single
    // pass; with chained calls a percent sign and digit inside a digest field could be taken for a
    // marker.
    return QStringLiteral("id %1, %2 bytes, md5 '%3', calculated '%4', %5, last %6, storing %7")
        .arg(QString::number(state.fileId()), QString::number(state.uploadedBytes()), state.md5(),
             state.calculatedMd5(), state.isFinished() ? QStringLiteral("finished") : QStringLiteral("unfinished"),
             QString::number(state.lastStoredChunk()), QString::number(state.chunkNowStoring()));
}

QByteArray stateFile(int id, qint64 bytes, const QString &md5, const QString &calculated, int finished,
                     const QString &last, const QString &storing)
{
    // The chunk numbers are given as text because an empty element differs from a zero. The
    // finished flag is a number rather than a bool so that rows can try other values, such as 2.
    return QStringLiteral("<Uploaded_File><file_id>%1</file_id><uploaded_bytes>%2</uploaded_bytes><md5>%3</md5>"
                          "<calculated_md5>%4</calculated_md5><is_finished>%5</is_finished>"
                          "<last_stored_chunk>%6</last_stored_chunk><now_storing>%7</now_storing></Uploaded_File>")
        .arg(QString::number(id), QString::number(bytes), md5, calculated, QString::number(finished), last, storing)
        .toUtf8();
}

// The quick reading declines the answer, or takes what the full reader takes.
void checkPlainReading(const QByteArray &body, bool plain)
{
    // A failing check in here leaves only this function, not the test that called it, so callers
    // should not go on to use its outcome.
    QVector<UploadedFileState> quick;
    QCOMPARE(UploadingState::readPlainFileStates(body, &quick), plain);
    if (!plain) {
        // Declining must leave no half-read records behind, or a caller that falls back to the
        // full reader could see them.
        QVERIFY(quick.isEmpty());
        return;
    }
    QDomDocument document;
    QVERIFY(document.setContent(body));
    // The full reader is the measure: the quick one has no expected values of its own, it has to
    // give the same.
    const auto full = CheckChunkStateApiCommand().parse(document);
    const auto *states = full->dataAs<QVector<UploadedFileState>>();
    QVERIFY(states);
    // Compared ahead of the loop, which indexes both lists by the length of the first.
    QCOMPARE(quick.size(), states->size());
    for (int i = 0; i < quick.size(); ++i)
        QCOMPARE(describe(quick.at(i)), describe(states->at(i)));
}

} // namespace

// Each row gives an answer, the number of records, the records expected at some positions, and
// whether the quick reader accepts it.
void TestApiCommands::chunkStateAnswers_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("count");
    // A map from position to text lets a row with many records check just a few of them.
    QTest::addColumn<ExpectedStates>("expected");
    // Whether the quick reading of the service's plain form takes it.
    QTest::addColumn<bool>("plain");

    const QByteArray head = "<response><status>1</status><message>Fine</message>";
    const QByteArray tail = "</response>";
    const QString digest = QStringLiteral("0123456789abcdef0123456789abcdef");
    const QString upper = digest.toUpper();

    // An absent data element, an absent files element and an empty one all mean no records. None
    // of them is an error, and the quick reader takes all three.
    QTest::newRow("no data element") << head + tail << 0 << ExpectedStates() << true;
    QTest::newRow("no files element") << head + "<data/>" + tail << 0 << ExpectedStates() << true;
    QTest::newRow("empty files") << head + "<data><files></files></data>" + tail << 0 << ExpectedStates() << true;
    // Chunk numbers 2 and 3 differ on purpose, so that exchanging the last stored and the
    // currently stored chunk would show.
    QTest::newRow("one file") << head + "<data><files>"
            + stateFile(4, 5000000000, digest, digest, 1, QStringLiteral("2"), QStringLiteral("3")) + "</files></data>"
            + tail << 1
                              << ExpectedStates { { 0,
                                                    "id 4, 5000000000 bytes, md5 '" + digest + "', calculated '"
                                                        + digest + "', finished, last 2, storing 3" } }
                              << true;
    // Chunk 0 is a valid chunk, so an empty number reads as -1: record 1 has last 0 and storing
    // -1. Record 0 is finished although its digests differ in letter case, as the flag alone
    // decides and the digest is kept as sent. A flag of 2 in record 2 means unfinished.
    QTest::newRow("empty chunk numbers, unfinished, digests differ")
        << head + "<data><files>" + stateFile(0, 10, digest, upper, 1, QString(), QString())
            + stateFile(1, 0, digest, QString(), 0, QStringLiteral("0"), QString())
            + stateFile(2, 7, digest, QString(), 2, QString(), QStringLiteral("1")) + "</files></data>" + tail
        << 3
        << ExpectedStates {
               { 0, "id 0, 10 bytes, md5 '" + digest + "', calculated '" + upper + "', finished, last -1, storing -1" },
               { 1, "id 1, 0 bytes, md5 '" + digest + "', calculated '', unfinished, last 0, storing -1" },
               { 2, "id 2, 7 bytes, md5 '" + digest + "', calculated '', unfinished, last -1, storing 1" },
           } << true;
    // Numbers are read trimmed; a text of whitespace alone is no text.
    QTest::newRow("whitespace")
        << head
            + "<data>\n <files>\n  <Uploaded_File>\n   <file_id> 7 </file_id><uploaded_bytes>\t12\n</uploaded_bytes>"
              "<md5>  </md5><calculated_md5> ab </calculated_md5><is_finished> 1 </is_finished>"
              "<last_stored_chunk>  </last_stored_chunk><now_storing>\n4\n</now_storing>\n  </Uploaded_File>\n"
              " </files>\n</data>"
            + tail
        << 1 << ExpectedStates { { 0, "id 7, 12 bytes, md5 '', calculated ' ab ', finished, last -1, storing 4" } }
        << false;
    // Sparse or odd answers read as a document reader reads them: missing
    // fields give defaults, the first of a doubled field or files element
    // counts, foreign elements are passed over, nested text is the element's
    // text, and the parts come in any order.
    QTest::newRow("sparse and odd") << "<response><data><files><Uploaded_File><md5>a&amp;b</md5><extra><file_id>9"
                                       "</file_id></extra><file_id>3</file_id><file_id>4</file_id>"
                                       "<calculated_md5><b>x</b>y</calculated_md5><is_finished>true</is_finished>"
                                       "<last_stored_chunk>z</last_stored_chunk></Uploaded_File><note/>"
                                       "<Uploaded_File/></files><files>"
            + stateFile(8, 1, digest, digest, 1, QString(), QString()) + "</files></data><status>1</status></response>"
                                    << 2
                                    << ExpectedStates {
                                           { 0,
                                             "id 3, 0 bytes, md5 'a&b', calculated 'xy', unfinished, last 0, "
                                             "storing -1" },
                                           { 1,
                                             "id 0, 0 bytes, md5 '', calculated '', unfinished, last -1, "
                                             "storing -1" },
                                       } << false;

    // The size an answer has at the end of a large upload, ids in the
    // service's order rather than ascending.
    QByteArray files;
    // The first 600 records are finished, the other 400 have no calculated digest and no stored
    // chunk.
    for (int i = 0; i < 1000; ++i) {
        // 7 and 1000 share no factor, so the ids run through 0 to 999 without repeating. Position
        // 643 gets 4501 % 1000 = 501, position 999 gets 6993 % 1000 = 993.
        const int id = (i * 7) % 1000;
        // The byte count depends on the id, not on the position: id 501 has 1024 + 501 = 1525
        // bytes, which would expose records matched with the wrong id.
        files += stateFile(id, 1024 + id, digest, i < 600 ? digest : QString(), i < 600 ? 1 : 0,
                           i < 600 ? QStringLiteral("1") : QString(), QString());
    }
    QTest::newRow("1000 files")
        << head + "<data><files>" + files + "</files></data>" + tail << 1000
        << ExpectedStates {
               { 0,
                 "id 0, 1024 bytes, md5 '" + digest + "', calculated '" + digest + "', finished, last 1, storing -1" },
               { 643, "id 501, 1525 bytes, md5 '" + digest + "', calculated '', unfinished, last -1, storing -1" },
               { 999, "id 993, 2017 bytes, md5 '" + digest + "', calculated '', unfinished, last -1, storing -1" },
           } << true;

    // Exactly as the service writes it: a declaration, empty errors, the
    // upload's id, names escaped and not only ASCII.
    QTest::newRow("service form") << QByteArray(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<response><status>1</status><errors/><data>"
        "<upload_id>da0878</upload_id><files><Uploaded_File><file_id>0</file_id>"
        "<name>Gr\xc3\xbc\xc3\x9f"
        "e &amp; &lt;more&gt;.txt</name><size>5</size>"
        "<uploaded_bytes>5</uploaded_bytes><md5>"
        + digest.toLatin1() + "</md5><calculated_md5>" + digest.toLatin1()
        + "</calculated_md5><is_finished>1</is_finished><last_stored_chunk>1</last_stored_chunk>"
          "<now_storing></now_storing></Uploaded_File></files></data></response>\n")
                                  << 1
                                  << ExpectedStates { { 0,
                                                        "id 0, 5 bytes, md5 '" + digest + "', calculated '" + digest
                                                            + "', finished, last 1, storing -1" } }
                                  << true;
}

// Reads each answer by three ways: the quick reader, the manager's reading of raw bytes, and the
// command's parsing of a document. The last two are compared record by record.
void TestApiCommands::chunkStateAnswers()
{
    QFETCH(QByteArray, body);
    QFETCH(int, count);
    // The alias is needed by the macro as well: written out, the comma in QMap<int, QString> would
    // split its arguments.
    QFETCH(ExpectedStates, expected);
    QFETCH(bool, plain);

    QVector<UploadedFileState> quick;
    // Only acceptance is checked here; checkPlainReading() is what compares the quick reader's
    // records with the full ones.
    QCOMPARE(UploadingState::readPlainFileStates(body, &quick), plain);
    const auto result = ApiCommandManager::readAnswer(CheckChunkStateApiCommand(), body);
    // Prints the error text on failure, which a bare QVERIFY would not show.
    QVERIFY2(!result->hasError(), qPrintable(result->errorText()));
    const auto *states = result->dataAs<QVector<UploadedFileState>>();
    QVERIFY(states);
    // Guards the at() calls below, which assert when the position is out of range.
    QCOMPARE(states->size(), count);
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QCOMPARE(describe(states->at(it.key())), it.value());

    // An answer held as a document reads the same.
    QDomDocument document;
    QVERIFY(document.setContent(body));
    const auto fromDocument = CheckChunkStateApiCommand().parse(document);
    const auto *again = fromDocument->dataAs<QVector<UploadedFileState>>();
    QVERIFY(again);
    QCOMPARE(again->size(), count);
    // Goes over all records, including those for which the row gives no expectation.
    for (int i = 0; i < count; ++i)
        QCOMPARE(describe(again->at(i)), describe(states->at(i)));
}

// Forms at the border of what the quick reader takes. It may decline valid XML, as that is left to
// the full reader, but it must never accept a form and read it differently.
void TestApiCommands::plainStateReadingDeclinesOrAgrees_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("plain");

    // An ordinary record placed after the odd one, so declining has to cover the whole answer and
    // not just the element at fault.
    const QByteArray file = stateFile(3, 9, QStringLiteral("ab"), QStringLiteral("ab"), 1, QStringLiteral("1"), {});
    // Hides the function answer() above within this slot: this one takes the text of a name
    // element and returns bytes instead of a document.
    auto answer = [&file](const QByteArray &name) -> QByteArray {
        return "<response><status>1</status><errors/><data><files><Uploaded_File><name>" + name
            + "</name><file_id>3</file_id></Uploaded_File>" + file + "</files></data></response>";
    };
    QTest::newRow("plain") << answer("a b") << true;
    // The five entities that XML defines without a document type.
    QTest::newRow("predefined entities") << answer("&amp;&lt;&gt;&quot;&apos;") << true;
    QTest::newRow("UTF-8 name") << answer("\xc3\xa4\xe2\x82\xac") << true;
    // Numbers as bare words read as the full reader reads them.
    auto numbers = [](const QByteArray &id, const QByteArray &bytes, const QByteArray &finished,
                      const QByteArray &last) -> QByteArray {
        // The value for the last chunk is used for now_storing too, so both fields see each odd
        // number.
        return "<response><status>1</status><data><files><Uploaded_File><file_id>" + id + "</file_id><uploaded_bytes>"
            + bytes + "</uploaded_bytes><is_finished>" + finished + "</is_finished><last_stored_chunk>" + last
            + "</last_stored_chunk><now_storing>" + last + "</now_storing></Uploaded_File></files></data></response>";
    };
    QTest::newRow("leading zeros, minus") << numbers("007", "-12", "01", "-1") << true;
    QTest::newRow("not numbers") << numbers("12a", "x", "-", "--1") << true;
    // Each is one step outside a range: 2^31, 2^63, and -2^31 - 1. The flag is 2^32 + 1, which
    // would turn into 1, and so into finished, if it were cut to 32 bits.
    QTest::newRow("out of range") << numbers("2147483648", "9223372036854775808", "4294967297", "-2147483649") << true;
    // The counterpart just inside the ranges; these must come through exactly.
    QTest::newRow("largest") << numbers("2147483647", "9223372036854775807", "1", "-2147483648") << true;
    QTest::newRow("empty") << numbers("", "", "", "") << true;
    // Valid XML that the quick reader leaves to the full one, like the CDATA, comment and
    // attribute rows further down.
    QTest::newRow("character reference") << answer("&#65;") << false;
    QTest::newRow("unknown entity") << answer("&nbsp;") << false;
    QTest::newRow("lone ampersand") << answer("a & b") << false;
    QTest::newRow("CDATA") << answer("<![CDATA[x]]>") << false;
    // XML does not allow this sequence in ordinary text.
    QTest::newRow("CDATA end in text") << answer("a]]>b") << false;
    QTest::newRow("comment") << answer("<!-- c -->") << false;
    QTest::newRow("nested element") << answer("<b>x</b>") << false;
    // XML 1.0 excludes this character even though it is valid UTF-8.
    QTest::newRow("control character") << answer("a\x01") << false;
    // The byte C3 opens a two-byte character, but an opening bracket cannot be its second byte.
    QTest::newRow("broken UTF-8") << answer("\xc3(") << false;
    // Correctly encoded in three bytes, but not a character that XML permits.
    QTest::newRow("U+FFFF") << answer("\xef\xbf\xbf") << false;
    // Wrapped in QByteArray because a bare literal would be streamed as QString and not fit the
    // column.
    QTest::newRow("mismatched end tag") << QByteArray(
        "<response><status>1</status><data><files><Uploaded_File><md5>a</md6>"
        "</Uploaded_File></files></data></response>")
                                        << false;
    QTest::newRow("attribute") << QByteArray("<response><status>1</status><data><files><Uploaded_File id=\"1\">"
                                             "</Uploaded_File></files></data></response>")
                               << false;
    // The full reader trims numbers, as the whitespace row of chunkStateAnswers_data() shows; the
    // quick one declines instead.
    QTest::newRow("space in a field") << QByteArray("<response><status>1</status><data><files><Uploaded_File>"
                                                    "<file_id> 3</file_id></Uploaded_File></files></data></response>")
                                      << false;
    // Errors are not the quick reader's business: it takes only answers whose status is 1.
    QTest::newRow("refused") << QByteArray("<response><status>0</status><errors><Mirabold_Api_Error><message>no"
                                           "</message><code>1002</code></Mirabold_Api_Error></errors></response>")
                             << false;
    QTest::newRow("no status") << QByteArray("<response><data><files/></data></response>") << false;
    // The statuses contradict each other, and accepting the first would hide the second.
    QTest::newRow("two status") << QByteArray("<response><status>1</status><status>0</status></response>") << false;
    QTest::newRow("text after the root") << answer("a") + "x" << false;
    QTest::newRow("second root") << answer("a") + "<response/>" << false;
    // The first 60 bytes end inside the opening tag of the first Uploaded_File element.
    QTest::newRow("cut short") << answer("a").left(60) << false;
    // The bytes are plain ASCII and would read the same, but the declaration alone is enough to
    // decline.
    QTest::newRow("other encoding declared")
        << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + answer("a") << false;
}

void TestApiCommands::plainStateReadingDeclinesOrAgrees()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, plain);
    checkPlainReading(body, plain);
}

void TestApiCommands::plainStateReadingAfterAnother_data()
{
    // Answers read one after the other take over the records of elements
    // that did not change; the second must read as if it came alone.
    QTest::addColumn<QByteArray>("before");
    // The answer under test; the one before it only prepares the reader's memory.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("plain");

    // Changing the upload id can shift the position of all elements behind it, as the row with U22
    // does.
    auto answer = [](const QByteArray &uploadId, const QList<QByteArray> &files) -> QByteArray {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<response><status>1</status><errors/><data><upload_id>"
            + uploadId + "</upload_id><files>" + files.join(QByteArray()) + "</files></data></response>\n";
    };
    const QString digest = QStringLiteral("0cc175b9c0f1b6a831c399e269772661");
    // A finished file has a matching calculated digest and last chunk 1; an unfinished one has
    // neither.
    auto file = [&digest](int id, qint64 bytes, bool finished) {
        return stateFile(id, bytes, digest, finished ? digest : QString(), finished ? 1 : 0,
                         finished ? QStringLiteral("1") : QString(), {});
    };
    const QByteArray a = file(0, 10, true);
    const QByteArray b = file(1, 0, false);
    const QByteArray c = file(2, 0, false);
    // The name is valid UTF-8 here and cut off after the lead byte in the next element, so the
    // pair tells whether names are still checked when elements are taken over.
    const QByteArray named = "<Uploaded_File><file_id>1</file_id><name>\xc3\xa4</name></Uploaded_File>";
    const QByteArray broken = "<Uploaded_File><file_id>2</file_id><name>\xc3(</name></Uploaded_File>";
    const QByteArray before = answer("U1", { a, b, c });

    QTest::newRow("the same") << before << before << true;
    // The changed element is longer than before, so the unchanged one after it is found at a new
    // offset.
    QTest::newRow("middle file done") << before << answer("U1", { a, file(1, 4194304, true), c }) << true;
    // 10 and 11 have the same number of digits: the element keeps its length and differs in one
    // byte, so comparing lengths would not notice.
    QTest::newRow("first file changed") << before << answer("U1", { file(0, 11, true), b, c }) << true;
    QTest::newRow("last file done") << before << answer("U1", { a, b, file(2, 7, true) }) << true;
    QTest::newRow("file added") << before << answer("U1", { a, b, c, file(3, 0, false) }) << true;
    // The third record moves up to the second position and has to be matched there.
    QTest::newRow("file gone") << before << answer("U1", { a, c }) << true;
    QTest::newRow("other upload") << before << answer("U22", { a, b, c }) << true;
    QTest::newRow("no files") << before << answer("U1", {}) << true;
    // Identical elements must still count one by one: two before, three now.
    QTest::newRow("repeated elements") << answer("U1", { a, a }) << answer("U1", { a, a, a }) << true;
    // Cuts the 16 characters of the closing tag and adds a name, so the new element begins exactly
    // like the old one and differs only at its end.
    QTest::newRow("element grown at its end")
        << before << answer("U1", { a, b.left(b.size() - 16) + "<name>x</name></Uploaded_File>", c }) << true;
    // Recognising the first two elements must not lead to accepting the new third one unread.
    QTest::newRow("name kept, broken name added")
        << answer("U1", { a, named }) << answer("U1", { a, named, broken }) << false;
    QTest::newRow("broken name in a changed file") << before << answer("U1", { a, broken, c }) << false;
    QTest::newRow("refused") << before
                             << QByteArray("<response><status>0</status><errors><Mirabold_Api_Error><message>no"
                                           "</message><code>1002</code></Mirabold_Api_Error></errors></response>")
                             << false;
    // The last 20 bytes include the closing response and data tags, and the cut falls within the
    // closing files tag. All records are complete and known from before, yet the answer must be
    // declined.
    QTest::newRow("cut short") << before << before.left(before.size() - 20) << false;
    // The first answer is declined halfway; whatever it left behind must not affect the second.
    QTest::newRow("after a declined one") << answer("U1", { a, broken }) << before << true;
}

// Reads two answers in a row and judges the second. The order matters, because the memory of the
// first lies in the reader, not in the vector passed.
void TestApiCommands::plainStateReadingAfterAnother()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, body);
    QFETCH(bool, plain);

    QVector<UploadedFileState> first;
    // The return value is not checked, since one row starts with an answer that is meant to be
    // declined.
    UploadingState::readPlainFileStates(before, &first);
    checkPlainReading(body, plain);
}

void TestApiCommands::chunkStateOutlivesAnswer()
{
    auto result
        = ApiCommandManager::readAnswer(CheckChunkStateApiCommand(),
                                        "<response><status>1</status><data><files><Uploaded_File><file_id>0</file_id>"
                                        "<uploaded_bytes>7</uploaded_bytes></Uploaded_File></files></data></response>");
    // A listener may keep the payload beyond the result.
    const std::shared_ptr<QVector<UploadedFileState>> kept = result->sharedData<QVector<UploadedFileState>>();
    // Destroys the result while the shared pointer still holds the payload; from here on the
    // records exist through it alone.
    result.reset();
    QVERIFY(kept);
    // first() asserts on an empty vector, so the size is settled beforehand.
    QCOMPARE(kept->size(), 1);
    QCOMPARE(kept->first().uploadedBytes(), qint64(7));
}

// Checks the list of program versions, first empty and then with two entries.
void TestApiCommands::versions()
{
    const auto none = GetVersionsDiffApiCommand().parse(answer(QStringLiteral("<data><versions/></data>")));
    const auto *empty = none->dataAs<updates::VersionDescriptionsCollection>();
    // As with the other lists, no entries give an empty collection and not a null payload.
    QVERIFY(empty);
    QVERIFY(empty->versions().isEmpty());
    QVERIFY(empty->newestVersion().isEmpty());

    // The same field names occur on two levels, once for the whole collection and once per
    // version. The values differ, so reading the wrong level would show.
    const auto result = GetVersionsDiffApiCommand().parse(
        answer(QStringLiteral("<data><os>1</os><is_critical>true</is_critical><is_dev>1</is_dev><versions>"
                              "<version><version>4.13</version><os>1</os><is_critical>1</"
                              "is_critical><description>&lt;b&gt;new&lt;/b&gt;</description>"
                              "<date_release>2014-05-01</date_release></version>"
                              "<version><version>4.9</version></version></versions></data>")));
    const auto *collection = result->dataAs<updates::VersionDescriptionsCollection>();
    QCOMPARE(collection->versions().size(), 2);
    // The two strings first differ after "4.", where "9" sorts above the "1" of "13".
    QCOMPARE(collection->newestVersion(), QStringLiteral("4.9")); // plain character order
    QVERIFY(!collection->isCritical()); // only "1" counts
    QVERIFY(collection->isDevelopment());
    QCOMPARE(collection->os(), 1);
    const updates::VersionDescription *first = collection->versions().first();
    QCOMPARE(first->version(), QStringLiteral("4.13"));
    QVERIFY(first->isCritical());
    // This entry has no is_dev although the collection has one: the flag is not inherited.
    QVERIFY(!first->isDevelopment());
    // The markup was escaped in the answer and arrives as readable text, not as nested elements.
    QCOMPARE(first->description(), QStringLiteral("<b>new</b>"));
    QCOMPARE(first->releaseDate(), QStringLiteral("2014-05-01"));
}

// Supplies main() with a QCoreApplication, so the tests run without a display. The moc file is
// included below because the class with Q_OBJECT is declared in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestApiCommands)
#include "tst_apicommands.moc"

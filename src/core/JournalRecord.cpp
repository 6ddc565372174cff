/*
 * Writes a journal record as one line of compact JSON followed by a line with its signature, and
 * takes such text back only after it has passed every check. A JournalLayout, built by inside or
 * besideOf, says which names the journal, the staging folder and the steps may use, and reading
 * judges the record against that layout and the folder's present identity. The signature is
 * verified before the JSON is parsed, so no field is interpreted for acceptance until the key has
 * vouched for the bytes. The staging folder has a smaller signed record of its own, tied to it by
 * name, nonce and, where possible, inode. Refusals come back as a reason in words, not as
 * exceptions.
 */
#include "core/JournalRecord.h"

#include "core/FolderFiles.h"
#include "core/FolderLock.h"
#include "core/JournalKey.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <unistd.h>

using namespace Qt::StringLiterals;
using StepKind = FolderTransaction::StepKind;

namespace {

// The journal's own names and limits: what is not exactly this is none of the program's.
const QString formatName = u"tabrimont-journal"_s;
const QString insideJournal = u".tabrimont.journal"_s;
// A prefix, not a whole name: six letters or digits must follow it, as stagingName checks.
const QString insideStaging = u".tabrimont.staging-"_s;
const QString nonceRecordName = u"journal-id"_s;
// Tested before any step is looked at; exactly 100000 steps still pass.
constexpr qsizetype stepLimit = 100000;
// What the signature covers besides the record: which program and format it is.
const QByteArray signatureDomain = "tabrimont-journal-3\n";

// These words are stored in journals, so changing one makes the journals already on disk
// unreadable.
QString stepKindName(StepKind kind)
{
    switch (kind) {
    case StepKind::makeFolder:
        return u"makeFolder"_s;
    case StepKind::file:
        return u"file"_s;
    case StepKind::remove:
        return u"remove"_s;
    case StepKind::move:
        return u"move"_s;
    }
    // Reached only by a value outside the enumeration; the empty name it gives matches no kind
    // when read back.
    return {};
}

// Inverts stepKindName by trying each kind. A new kind must be added to this list as well as to
// the switch, or its journals would be written and then refused.
std::optional<StepKind> stepKindNamed(const QString &name)
{
    for (const StepKind kind : {StepKind::makeFolder, StepKind::file, StepKind::remove, StepKind::move}) {
        if (stepKindName(kind) == name)
            return kind;
    }
    return std::nullopt;
}

// Kept in sorted order, because entriesOf sorts the keys it finds and compares the two lists
// whole: one missing, extra or misplaced name refuses the journal. Any key added to entryObject
// belongs here too.
const QStringList &entryKeys()
{
    static const QStringList keys{u"aside"_s,    u"existed"_s,  u"folder"_s,  u"kept"_s,
                                  u"kind"_s,     u"original"_s, u"outside"_s, u"placed"_s,
                                  u"placedAt"_s, u"source"_s,   u"target"_s};
    return keys;
}

// Sorted for the same whole-list comparison in read, and must match the keys bodyOf writes.
const QStringList &recordKeys()
{
    static const QStringList keys{
        u"base"_s,  u"format"_s,  u"identity"_s,        u"name"_s,  u"nonce"_s, u"root"_s,
        u"scope"_s, u"staging"_s, u"stagingIdentity"_s, u"steps"_s, u"user"_s,  u"version"_s};
    return keys;
}

// Each key is written even when its value is empty, since the reader demands the full set. The
// target goes under either "target" or "outside", and the other stays empty; that is how the
// reader recovers entry.outside.
QJsonObject entryObject(const JournalEntry &entry)
{
    return QJsonObject{{u"kind"_s, stepKindName(entry.kind)},
                       {u"target"_s, entry.outside ? QString() : entry.target},
                       {u"outside"_s, entry.outside ? entry.target : QString()},
                       {u"source"_s, entry.source},
                       {u"aside"_s, entry.aside},
                       {u"existed"_s, entry.existed},
                       {u"folder"_s, entry.folder},
                       {u"kept"_s, entry.kept},
                       {u"placed"_s, QString::fromLatin1(entry.placed)},
                       {u"placedAt"_s, QString::fromLatin1(entry.placedAt)},
                       {u"original"_s, QString::fromLatin1(entry.original)}};
}

// A path the journal may name: relative, every component a plain name.
bool plainRelative(const QString &path)
{
    if (path.isEmpty() || path.size() > 4096 || path.startsWith(u'/') || path.contains(QChar(0)))
        return false;
    // The split keeps empty parts, so "a//b" and "a/" fail here along with "a/../b" and "./a",
    // while "a/b.txt" passes.
    for (const QString &part : path.split(u'/')) {
        if (part.isEmpty() || part == u"."_s || part == u".."_s)
            return false;
    }
    return true;
}

bool plainName(const QString &name)
{
    return plainRelative(name) && !name.contains(u'/');
}

bool fileIdentityText(const QString &text)
{
    static const QRegularExpression form(u"\\A(|\\d+@\\d+\\.\\d+)\\z"_s);
    return form.match(text).hasMatch();
}

// The steps of a signed record, each checked to lie where a step of this program may: inside the
// folder (or one of its names beside it), new files and kept originals inside the staging folder;
// only a file written through a link names a place outside, which no recovery touches.
std::optional<QList<JournalEntry>> entriesOf(const QJsonArray &list, const JournalLayout &layout)
{
    if (list.size() > stepLimit)
        return std::nullopt;
    QList<JournalEntry> entries;
    for (const QJsonValue &value : list) {
        // A value that is not an object becomes an empty one here, so its key list is empty and
        // the test below turns it down.
        const QJsonObject object = value.toObject();
        QStringList names = object.keys();
        names.sort();
        bool good = value.isObject() && names == entryKeys();
        // The types are checked explicitly because toString gives an empty string for a number or
        // a missing value, and empty is legitimate for several of these fields.
        for (const QString &key : {u"kind"_s, u"target"_s, u"outside"_s, u"source"_s, u"aside"_s, u"kept"_s,
                                   u"placed"_s, u"placedAt"_s, u"original"_s})
            good = good && object.value(key).isString();
        good = good && object.value(u"existed"_s).isBool() && object.value(u"folder"_s).isBool();
        const auto kind = stepKindNamed(object.value(u"kind"_s).toString());
        if (!good || !kind)
            return std::nullopt;
        JournalEntry entry;
        entry.kind = *kind;
        const QString outside = object.value(u"outside"_s).toString();
        entry.outside = !outside.isEmpty();
        entry.target = entry.outside ? outside : object.value(u"target"_s).toString();
        entry.source = object.value(u"source"_s).toString();
        entry.aside = object.value(u"aside"_s).toString();
        entry.existed = object.value(u"existed"_s).toBool();
        entry.folder = object.value(u"folder"_s).toBool();
        entry.kept = object.value(u"kept"_s).toString();
        entry.placed = object.value(u"placed"_s).toString().toLatin1();
        entry.placedAt = object.value(u"placedAt"_s).toString().toLatin1();
        entry.original = object.value(u"original"_s).toString().toLatin1();
        // An outside target must be absolute and already clean: "/a/../b" is refused because
        // cleaning gives "/b". It is accepted for the file kind alone and with "target" empty, so
        // a step cannot name two places. Other targets are left to the layout.
        bool inside = entry.outside ? entry.kind == StepKind::file && QDir::isAbsolutePath(outside) &&
                                          QDir::cleanPath(outside) == outside &&
                                          object.value(u"target"_s).toString().isEmpty()
                                    : layout.allowed(entry.target) && outside.isEmpty();
        switch (entry.kind) {
        // A made folder replaces nothing, so a source, a kept original or a digest would
        // contradict the step.
        case StepKind::makeFolder:
            inside = inside && entry.source.isEmpty() && entry.aside.isEmpty() && entry.kept.isEmpty() &&
                     !entry.existed && entry.placed.isEmpty() && entry.original.isEmpty();
            break;
        // Exactly one of source and aside is set: source is a relative path, aside a single name.
        // A kept original is required when the target existed and forbidden when it did not, and
        // the digest of what was placed must be there.
        case StepKind::file:
            inside =
                inside && (entry.aside.isEmpty() ? plainRelative(entry.source) : entry.source.isEmpty()) &&
                (entry.aside.isEmpty() || plainName(entry.aside)) &&
                (entry.existed ? plainRelative(entry.kept) : entry.kept.isEmpty()) && !entry.placed.isEmpty();
            break;
        // A removal makes sense only for something that existed and was kept; without the kept
        // path there would be nothing to put back.
        case StepKind::remove:
            inside = inside && entry.existed && plainRelative(entry.kept) && entry.source.isEmpty() &&
                     entry.aside.isEmpty();
            break;
        // The source is held to the layout like the target, not merely to plainRelative, because
        // both ends of a move are places among the folder's own names. So the journal or a staging
        // folder cannot be moved.
        case StepKind::move:
            inside = inside && layout.allowed(entry.source) && entry.kept.isEmpty() &&
                     entry.aside.isEmpty() && !entry.placed.isEmpty();
            break;
        }
        // Common to the four kinds. One bad step refuses the whole list, so a caller never gets
        // part of a journal.
        if (!inside || !FolderFiles::isDigestText(QString::fromLatin1(entry.placed)) ||
            !FolderFiles::isDigestText(QString::fromLatin1(entry.original)) ||
            !fileIdentityText(QString::fromLatin1(entry.placedAt)))
            return std::nullopt;
        entries.append(entry);
    }
    return entries;
}

// A folder's identity as the journal records it: "device:inode:file system".
QString identityText(const FolderFiles::FolderIdentity &identity)
{
    // For example device 2049, inode 131 and file system "ab:cd" give "2049:131:ab:cd".
    return QString::number(identity.device) + u':' + QString::number(identity.inode) + u':' +
           QString::fromLatin1(identity.fileSystem);
}

std::optional<FolderFiles::FolderIdentity> identityNamed(const QJsonValue &value)
{
    // The last group may itself hold one colon, so "2049:131:ab:cd" yields "ab:cd" as the file
    // system; it may also be empty.
    static const QRegularExpression form(u"\\A(\\d+):(\\d+):([0-9a-f]*(:[0-9a-f]+)?)\\z"_s);
    const QRegularExpressionMatch match = form.match(value.toString());
    if (!value.isString() || !match.hasMatch())
        return std::nullopt;
    // The pattern admits any number of digits, so a value too large for 64 bits is caught by these
    // flags. The fourth member is not in the text and is set to true here.
    bool device = false;
    bool inode = false;
    FolderFiles::FolderIdentity identity{match.captured(1).toULongLong(&device),
                                         match.captured(2).toULongLong(&inode), match.captured(3).toLatin1(),
                                         true};
    return device && inode ? std::optional(identity) : std::nullopt;
}

QByteArray bodyOf(const JournalRecord &record)
{
    // The steps keep their order in the array. Compact JSON escapes line breaks inside strings, so
    // the body has no raw newline and the one added by signedText marks its end. The user is
    // written as text because numberOf accepts only strings.
    QJsonArray steps;
    for (const JournalEntry &entry : record.entries)
        steps.append(entryObject(entry));
    return QJsonDocument(QJsonObject{{u"format"_s, formatName},
                                     {u"version"_s, JournalRecord::version},
                                     {u"nonce"_s, QString::fromLatin1(record.nonce)},
                                     {u"root"_s, record.root},
                                     {u"base"_s, record.base},
                                     {u"identity"_s, identityText(record.baseIs)},
                                     {u"scope"_s, record.beside ? u"beside"_s : u"inside"_s},
                                     {u"name"_s, record.name},
                                     {u"staging"_s, record.staging},
                                     {u"stagingIdentity"_s, identityText(record.stagingIs)},
                                     {u"user"_s, QString::number(record.user)},
                                     {u"steps"_s, steps}})
        .toJson(QJsonDocument::Compact);
}

// Equal in time that does not tell how much of it is.
bool sameBytes(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    // Differing bits are gathered over the full length with no early exit; only a difference in
    // length returns at once.
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return difference == 0;
}

std::optional<quint64> numberOf(const QJsonValue &value)
{
    bool ok = false;
    const quint64 number = value.toString().toULongLong(&ok);
    return ok && value.isString() ? std::optional<quint64>(number) : std::nullopt;
}

// Why a journal without this version's signature is refused: an earlier version's, or none.
QString unsignedReason(const QByteArray &text)
{
    // This only chooses the wording; the text is refused either way. isDouble is asked first
    // because toInt gives 0 for a missing version, which would pass for an earlier one.
    const QJsonDocument document = QJsonDocument::fromJson(text.trimmed());
    const QJsonObject object = document.object();
    if (document.isObject() && object.value(u"format"_s) == QJsonValue(formatName) &&
        object.value(u"version"_s).isDouble() && object.value(u"version"_s).toInt() < JournalRecord::version)
        return u"它是本程序早期版本的格式, 不带本用户的签名"_s;
    return u"它没有本程序的签名"_s;
}

} // namespace

// The base is the folder itself, so step paths start below it and rootName plays no part in
// allowed.
JournalLayout JournalLayout::inside(const QString &root)
{
    return {FolderLock::canonicalFolder(root), root, insideJournal, insideStaging,
            FolderFiles::nameOf(root),         false};
}

// The base is the parent, so step paths start with the folder's own name: for "/a/mod" a file is
// "mod/x", not "x".
JournalLayout JournalLayout::besideOf(const QString &root)
{
    return {FolderLock::canonicalFolder(FolderFiles::parentOf(root)),
            FolderFiles::parentOf(root),
            FolderFiles::nameOf(FolderLock::besidePath(root, u".journal"_s)),
            FolderFiles::nameOf(FolderLock::besidePath(root, u".staging-"_s)),
            FolderFiles::nameOf(root),
            true};
}

bool JournalLayout::stagingName(const QString &name) const
{
    static const QRegularExpression six(u"\\A[A-Za-z0-9]{6}\\z"_s);
    return name.startsWith(stagingPrefix) && six.match(name.mid(stagingPrefix.size())).hasMatch();
}

bool JournalLayout::allowed(const QString &relative) const
{
    if (!plainRelative(relative))
        return false;
    // Only the first component decides; deeper ones need just be plain names. Inside the folder,
    // "journal-id" is reserved at the top, while "sub/journal-id" is an ordinary path.
    const QString first = relative.section(u'/', 0, 0);
    if (!beside)
        return first != journal && !stagingName(first) && first != nonceRecordName;
    // With the root named "mod", "mod/x" and "mod-backup-12/x" are allowed, but "mod-old" and
    // "mod-backup-" are not.
    static const QRegularExpression numbered(u"\\A-backup-\\d{1,9}\\z"_s);
    return first == rootName ||
           (first.startsWith(rootName) && numbered.match(first.mid(rootName.size())).hasMatch());
}

// Must stay below nonceRecordName in the same source file: statics there are initialized in order
// of definition, so the string copied here already exists.
const QString JournalRecord::stagingRecordName = nonceRecordName;

QByteArray JournalRecord::signedText(const QByteArray &key) const
{
    const QByteArray body = bodyOf(*this);
    // The domain text is signed but not written, so read has to put it in front again. The tail is
    // always 66 bytes: a newline, 64 hex digits and a newline.
    return body + '\n' + JournalKey::sign(key, signatureDomain + body).toHex() + '\n';
}

namespace {

// Its leading text differs from signatureDomain, so a signature made for a journal cannot serve
// for a staging folder or the reverse. Where inodes do not persist "-" stands in for the number,
// so writer and reader must agree on inodesPersist for the signatures to match.
QByteArray stagingSignature(const QByteArray &key, const QString &base, const QString &name,
                            const FolderFiles::FolderIdentity &staging, const QByteArray &nonce)
{
    // The staging folder by name in its folder, and by inode where the file system keeps them.
    return JournalKey::sign(key, "tabrimont-staging-3\n" + base.toUtf8() + '\n' + name.toUtf8() + '\n' +
                                     (staging.inodesPersist ? QByteArray::number(staging.inode) : "-") +
                                     '\n' + nonce);
}

} // namespace

QByteArray JournalRecord::stagingRecord(const QByteArray &key, const QString &base, const QString &name,
                                        const FolderFiles::FolderIdentity &staging, const QByteArray &nonce)
{
    return nonce + '\n' + stagingSignature(key, base, name, staging, nonce).toHex() + '\n';
}

std::optional<QByteArray> JournalRecord::stagingNonce(const QByteArray &record, const QByteArray &key,
                                                      const QString &base, const QString &name,
                                                      const FolderFiles::FolderIdentity &staging)
{
    // Splitting "<nonce>\n<signature>\n" gives three parts, the last one empty; anything after the
    // final newline makes the record invalid.
    const QList<QByteArray> lines = record.split('\n');
    if (lines.size() != 3 || !lines.at(2).isEmpty() || lines.at(0).size() != 32 || lines.at(1).size() != 64)
        return std::nullopt;
    // fromHex skips characters that are not hex digits, so a damaged signature decodes to fewer
    // bytes and fails on length. The nonce is part of what is signed and is returned only after
    // this.
    if (!sameBytes(QByteArray::fromHex(lines.at(1)), stagingSignature(key, base, name, staging, lines.at(0))))
        return std::nullopt;
    return lines.at(0);
}

std::optional<JournalRecord> JournalRecord::read(const QByteArray &text, const JournalLayout &layout,
                                                 const FolderFiles::FolderIdentity &base,
                                                 const std::optional<QByteArray> &key,
                                                 JournalRefusal *refusal)
{
    // Writes through refusal unconditionally, so the caller must pass a valid pointer. It is left
    // untouched when the record is accepted.
    const auto refuse = [refusal](const QString &reason, const QString &advice = QString()) {
        *refusal = JournalRefusal{reason, advice, EINVAL};
        return std::nullopt;
    };
    // "<record>\n<64 hex digits>\n"
    static const QRegularExpression signatureLine(u"\\A[0-9a-f]{64}\\z"_s);
    // Where the body ends. For a text of 100 bytes cut is 34: the body is bytes 0 to 33, the
    // digits 35 to 98, and newlines stand at 34 and 99. A text that is too short makes cut small
    // or negative and is turned away before at() is reached.
    const qsizetype cut = text.size() - 66;
    if (cut < 2 || !text.endsWith('\n') || text.at(cut) != '\n' ||
        !signatureLine.match(QString::fromLatin1(text.mid(cut + 1, 64))).hasMatch())
        return refuse(unsignedReason(text));
    if (!key)
        return refuse(u"本用户在本机还没有本程序的密钥, 它不可能是本程序为本用户写下的"_s);
    // The signature is checked over the bytes as they were read, not over JSON written anew, so
    // formatting differences cannot matter.
    const QByteArray body = text.left(cut);
    if (!sameBytes(QByteArray::fromHex(text.mid(cut + 1, 64)),
                   JournalKey::sign(*key, signatureDomain + body)))
        return refuse(u"它的签名不是本用户在本机的密钥所签"_s);

    // Signed by this user's program: what it says is still checked against the folder it lies in.
    QJsonParseError parsed{};
    const QJsonObject object = QJsonDocument::fromJson(body, &parsed).object();
    // An exact match of keys again, so a signed record with a field this version does not know is
    // refused rather than partly understood.
    QStringList keys = object.keys();
    keys.sort();
    if (parsed.error != QJsonParseError::NoError || keys != recordKeys() ||
        object.value(u"format"_s) != QJsonValue(formatName) ||
        object.value(u"version"_s).toInt() != version || !object.value(u"steps"_s).isArray())
        return refuse(u"内容不是本程序的日志格式"_s);
    JournalRecord record;
    record.root = object.value(u"root"_s).toString();
    record.base = object.value(u"base"_s).toString();
    record.name = object.value(u"name"_s).toString();
    record.beside = object.value(u"scope"_s).toString() == u"beside"_s;
    record.staging = object.value(u"staging"_s).toString();
    record.nonce = object.value(u"nonce"_s).toString().toLatin1();
    const auto baseIs = identityNamed(object.value(u"identity"_s));
    const auto stagingIs = identityNamed(object.value(u"stagingIdentity"_s));
    const auto user = numberOf(object.value(u"user"_s));
    static const QRegularExpression nonceForm(u"\\A[0-9a-f]{32}\\z"_s);
    if (!baseIs || !stagingIs || !user || !nonceForm.match(QString::fromLatin1(record.nonce)).hasMatch())
        return refuse(u"内容不是本程序的日志格式"_s);
    record.baseIs = *baseIs;
    record.stagingIs = *stagingIs;
    record.user = uint(*user);
    if (record.user != ::geteuid())
        return refuse(u"它是为另一个用户写下的"_s);
    // The folder it was written for, by path, device and inode: a copy of the folder (with its
    // journal) elsewhere, or the same path now naming another folder, is not it.
    if (record.beside != layout.beside || (layout.beside && record.name != layout.rootName) ||
        record.base != layout.base)
        return refuse(u"它是为另一个文件夹 ("_s + QDir::toNativeSeparators(record.root) + u") 写下的"_s);
    // The path matched, so this tells apart a folder that has since been replaced under the same
    // name; base is the identity the caller found for the folder now.
    if (!FolderFiles::sameFolder(record.baseIs, base))
        return refuse(u"它是为另一个同名文件夹写下的 (这个文件夹是复制来的或已被替换)"_s);
    // Checked by name only; stagingIs is carried in the record but not compared here.
    if (!layout.stagingName(record.staging))
        return refuse(u"它指向的暂存文件夹不是本程序的"_s);
    // Left until last because the allowed places depend on the layout, which the checks above have
    // shown to be the one the record was written for.
    std::optional<QList<JournalEntry>> entries = entriesOf(object.value(u"steps"_s).toArray(), layout);
    if (!entries)
        return refuse(u"它指向这个文件夹之外或不是本程序写下的位置"_s);
    record.entries = std::move(*entries);
    return record;
}

#include "core/catalogue/signing_times.h"

#include "core/run_log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

namespace jov {

namespace {

using Json = nlohmann::json;

// Addresses seen are few; a file that grew past this is cut to the newest entries.
constexpr std::size_t MAX_ADDRESSES = 64;
constexpr qint64 MAX_FILE_BYTES = 64 * 1024;

// The address as a key: its digest, so that nothing of it (a token in a query) is kept.
std::string key_of(const QString& address)
{
    return QCryptographicHash::hash(address.toUtf8(), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

Json read_times()
{
    QFile file(signing_times_path());
    if (file.size() > MAX_FILE_BYTES || !file.open(QIODevice::ReadOnly))
        return Json::object();
    const QByteArray bytes = file.readAll();
    Json doc = Json::parse(bytes.cbegin(), bytes.cend(), nullptr, false);
    return doc.is_object() ? doc : Json::object();
}

} // namespace

QString signing_times_path()
{
    return QDir(user_state_folder()).filePath(QStringLiteral("catalogue-times.json"));
}

std::optional<qint64> newest_signing_time(const QString& address)
{
    const Json times = read_times();
    const auto it = times.find(key_of(address));
    if (it == times.end() || !it->is_number_integer())
        return std::nullopt;
    return it->get<qint64>();
}

bool remember_signing_time(const QString& address, qint64 time)
{
    Json times = read_times();
    const std::string key = key_of(address);
    const auto it = times.find(key);
    if (it != times.end() && it->is_number_integer() && it->get<qint64>() >= time)
        return true;
    times[key] = time;
    if (times.size() > MAX_ADDRESSES) {
        // The entries with the oldest times go first.
        std::vector<std::pair<qint64, std::string>> by_time;
        for (const auto& [k, v] : times.items())
            by_time.emplace_back(v.is_number_integer() ? v.get<qint64>() : 0, k);
        std::sort(by_time.begin(), by_time.end());
        for (std::size_t i = 0; i + MAX_ADDRESSES < by_time.size(); ++i)
            times.erase(by_time[i].second);
    }
    const QString path = signing_times_path();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    const std::string text = times.dump(2) + '\n';
    return file.open(QIODevice::WriteOnly)
        && file.write(text.data(), qint64(text.size())) == qint64(text.size()) && file.commit();
}

} // namespace jov

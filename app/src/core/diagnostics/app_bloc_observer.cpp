/*
 * Summarises state values into one-line texts built from a fixed list of field names read through
 * Qt's meta-object system. It logs a holder's creation, each change whose summary differs from the
 * last one logged, and its closing. Per holder it keeps the type name, the last summary and a
 * count of changes that left the summary alone; that count rides on the next logged line and is
 * then reset. A change may arrive before onCreate, in which case it announces the holder and the
 * later onCreate is skipped.
 */
#include "core/diagnostics/app_bloc_observer.h"

#include <QMetaProperty>
#include <QSequentialIterable>

#include "core/logger/app_log.h"

namespace {

const QString kPrefix = QStringLiteral("State: ");

bool isNumber(QMetaType type) {
  switch (type.id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
      return true;
    default:
      return false;
  }
}

// A field's value as a summary shows it; empty when there is none to show. Text and other
// objects show only their type, so nothing a user typed reaches the log this way.
QString describe(const QMetaProperty& field, const QVariant& value) {
  // An invalid value yields empty text, so the field is left out of the summary.
  if (!value.isValid()) return {};
  if (field.isEnumType()) {
    // Enums show their key name, or the plain number when it names no key.
    const char* key = field.enumerator().valueToKey(value.toInt());
    return key ? QString::fromLatin1(key) : QString::number(value.toInt());
  }
  const QMetaType type = value.metaType();
  if (type.id() == QMetaType::Bool) return value.toBool() ? u"true"_qs : u"false"_qs;
  if (isNumber(type)) return value.toString();
  if (type.id() == QMetaType::QVariantMap) return u"#"_qs + QString::number(value.toMap().size());
  if (type.id() == QMetaType::QVariantHash) return u"#"_qs + QString::number(value.toHash().size());
  // QString is kept out of this branch so text shows only its type name, never its length.
  if (type.id() != QMetaType::QString && value.canView<QSequentialIterable>())
    return u"#"_qs + QString::number(value.value<QSequentialIterable>().size());
  return QString::fromLatin1(type.name());
}

}  // namespace

const QStringList AppBlocObserver::watchedFields{
    u"status"_qs,     u"step"_qs,          u"tab"_qs,         u"isSignedIn"_qs, u"isSubmitting"_qs,
    u"isSending"_qs,  u"isSent"_qs,        u"isAccepting"_qs, u"isAccepted"_qs, u"isSubmitted"_qs,
    u"emailError"_qs, u"passwordError"_qs, u"formError"_qs,   u"failure"_qs,    u"effect"_qs,
    u"exit"_qs,       u"sessionEnded"_qs,  u"selected"_qs,    u"stars"_qs,      u"servers"_qs,
    u"visible"_qs,    u"favoriteIds"_qs,
};

AppBlocObserver::~AppBlocObserver() {
  // Clears the holder-wide observer only while it is still this one, so a newer observer already
  // installed stays in place.
  if (StateHolder::observer() == this) StateHolder::setObserver(nullptr);
}

QString AppBlocObserver::summary(const QVariant& state) {
  const QString typeName = QString::fromLatin1(state.metaType().name());
  const QMetaObject* fields = state.metaType().metaObject();
  // Fields found missing from a type are remembered under its name, so later summaries of that
  // type skip the lookup. A type with no meta-object marks every watched field absent and
  // summarises as its bare name.
  QSet<QString>& absent = absentFields_[typeName];
  QStringList items;
  for (const QString& name : watchedFields) {
    if (absent.contains(name)) continue;
    const int index = fields ? fields->indexOfProperty(name.toLatin1().constData()) : -1;
    if (index < 0) {
      absent.insert(name);
      continue;
    }
    const QMetaProperty field = fields->property(index);
    const QString value = describe(field, field.readOnGadget(state.constData()));
    if (!value.isEmpty()) items << name + u'=' + value;
  }
  // For example, a state whose step is 2 and whose servers list holds 3 items gives
  // "<type>{step=2, servers=#3}".
  if (items.isEmpty()) return typeName;
  return typeName + u'{' + items.join(u", "_qs) + u'}';
}

void AppBlocObserver::onCreate(const StateHolder& holder) {
  if (!seen_.contains(&holder)) created(holder);
}

void AppBlocObserver::created(const StateHolder& holder) {
  Seen& seen = seen_[&holder];
  seen.typeName = QString::fromLatin1(holder.metaObject()->className());
  seen.lastSummary = summary(holder.stateValue());
  appLog(kPrefix + seen.typeName + u" created, "_qs + seen.lastSummary, LogLevel::debug);
}

void AppBlocObserver::onChange(const StateHolder& holder) {
  // A holder that changes before its announcement is announced with its new state.
  if (!seen_.contains(&holder)) return created(holder);
  Seen& seen = seen_[&holder];
  const QString next = summary(holder.stateValue());
  if (next == seen.lastSummary) {
    ++seen.quietChanges;
    return;
  }
  appLog(kPrefix + seen.typeName + u" -> "_qs + next + quietSuffix(seen), LogLevel::debug);
  seen.lastSummary = next;
  seen.quietChanges = 0;
}

void AppBlocObserver::onClose(const StateHolder& holder) {
  const auto found = seen_.constFind(&holder);
  if (found == seen_.cend()) return;
  appLog(kPrefix + found->typeName + u" closed"_qs + quietSuffix(*found), LogLevel::debug);
  seen_.erase(found);
}

QString AppBlocObserver::quietSuffix(const Seen& seen) {
  if (seen.quietChanges == 0) return {};
  return QStringLiteral(" (+%1 quiet changes)").arg(seen.quietChanges);
}

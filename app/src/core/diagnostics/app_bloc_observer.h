#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "core/state/state_holder.h"

// Logs, at debug level, each state holder's creation, every change of its state that shows in
// the summary of its watched fields, and its end. Changes that summarise like the last line
// logged are only counted, and the count is told with the next line.
class AppBlocObserver final : public StateHolderObserver {
 public:
  // The fields a state is summarised by, in this order, when its type has them.
  static const QStringList watchedFields;

  ~AppBlocObserver() override;

  void onCreate(const StateHolder& holder) override;
  void onChange(const StateHolder& holder) override;
  void onClose(const StateHolder& holder) override;

  // "<type>{<field>=<value>, …}", or the bare type name when none of its fields is watched.
  QString summary(const QVariant& state);

 private:
  struct Seen {
    QString typeName;  // kept for the closing line, when the holder's own part is gone
    QString lastSummary;
    int quietChanges = 0;
  };

  void created(const StateHolder& holder);
  static QString quietSuffix(const Seen& seen);

  QHash<QString, QSet<QString>> absentFields_;  // per state type
  QHash<const StateHolder*, Seen> seen_;
};

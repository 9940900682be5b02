// A hook through which a tool can show how far a training has come. The
// library reports nothing unless a reporter is installed, and reporting never
// touches rand() or the iterate, so it cannot change a result.
#ifndef BRISVEL_TRAINING_TRAINING_PROGRESS_H
#define BRISVEL_TRAINING_TRAINING_PROGRESS_H

class TrainingProgress {
 public:
  virtual ~TrainingProgress() {}
  // Called every few thousand iterations with the iterations done so far.
  virtual void update(long long done, long long total) = 0;
  // Called once when the iterations of a training are over.
  virtual void finish() = 0;
};

// The installed reporter, or nullptr (the default). Not owned.
extern TrainingProgress* training_progress;

// Iterations between two calls of update: rare enough to cost nothing
// measurable, frequent enough for a display that moves.
constexpr long long kProgressPeriod = 4096;

inline void report_training_progress(long long done, long long total) {
  if (training_progress != nullptr && done % kProgressPeriod == 0)
    training_progress->update(done, total);
}

inline void finish_training_progress() {
  if (training_progress != nullptr) training_progress->finish();
}

#endif

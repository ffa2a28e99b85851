// For the tests: every step a plan hands its sink, kept in order as plain
// values. The text the steps point to (addresses, names, queues) is copied
// into the recorder, since the planner's own storage is gone once the walk
// is over.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "plan.h"

class plan_recorder final : public plan_sink {
 public:
  using any_step = std::variant<progress_step, qdisc_step, class_step, filter_step, police_step,
                                u32_table_step, u32_link_step, upload_step>;
  std::vector<any_step> steps;

  plan_recorder() = default;
  plan_recorder(plan_recorder &&) = default;
  plan_recorder(const plan_recorder &) = delete;
  plan_recorder &operator=(const plan_recorder &) = delete;

  void step(const progress_step &s) override {
    progress_step kept = s;
    kept.name = keep(s.name);
    kept.que = keep(s.que);
    steps.push_back(kept);
  }
  void step(const qdisc_step &s) override {
    qdisc_step kept = s;
    kept.que = keep(s.que);
    steps.push_back(kept);
  }
  void step(const class_step &s) override { steps.push_back(s); }
  void step(const filter_step &s) override {
    filter_step kept = s;
    for (std::size_t i = 0; i < kept.clause_count; ++i)
      if (kept.clauses[i].kind == match_kind::ip_dst || kept.clauses[i].kind == match_kind::ip_src)
        kept.clauses[i].address = keep(kept.clauses[i].address);
    steps.push_back(kept);
  }
  void step(const police_step &s) override {
    police_step kept = s;
    kept.address = keep(s.address);
    steps.push_back(kept);
  }
  void step(const u32_table_step &s) override { steps.push_back(s); }
  void step(const u32_link_step &s) override {
    u32_link_step kept = s;
    kept.prefix = keep(s.prefix);
    steps.push_back(kept);
  }
  void step(const upload_step &s) override { steps.push_back(s); }

  // The steps of one type, in order.
  template <typename Step>
  std::vector<Step> all() const {
    std::vector<Step> out;
    for (const any_step &s : steps)
      if (const Step *p = std::get_if<Step>(&s)) out.push_back(*p);
    return out;
  }

 private:
  // A deque's elements stay where they are as it grows, and when it moves.
  std::string_view keep(std::string_view text) { return texts_.emplace_back(text); }
  std::deque<std::string> texts_;
};

// The recorded plan of the lists as they stand.
inline plan_recorder recorded_plan(const plan_arguments &args) {
  plan_recorder r;
  write_plan(r, args);
  return r;
}

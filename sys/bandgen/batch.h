// The batch form of the shaping: the same qdiscs, classes and filters as
// the script, as one tc command per line without the program's name, for
// `tc -force -batch FILE`. One tc process applies it instead of one per
// line. Up to 2,048 filters (and police rules) the lines come in the
// script's order; past that every qdisc and class comes first and then the
// filters, each list still in the script's order, so the kernel holds the
// same tree either way (output.cc chooses). The first two lines delete what
// an earlier run left on the device; on a fresh device they fail
// harmlessly, and -force carries tc on past them (as past the police lines
// on a kernel without the police action).
#pragma once

#include <cstdio>
#include <memory>

#include "plan.h"

// The batch form's lines for `dev` (and its IFB device), one step at a
// time: each plan step as the line that adds it, and the verbs with which
// an update changes, replaces and deletes what a fresh apply added. What
// it writes reaches `out` at the latest when it is destroyed.
class batch_writer final : public plan_sink {
 public:
  batch_writer(FILE *out, const char *dev);
  ~batch_writer() override;
  batch_writer(const batch_writer &) = delete;
  batch_writer &operator=(const batch_writer &) = delete;

  // With upload shaping the batch begins with a comment: tc cannot make
  // the IFB device, and whoever applies the batch does so first
  // (bandshape-apply does).
  void upload_prelude();

  void step(const progress_step &s) override;
  void step(const qdisc_step &s) override;
  void step(const class_step &s) override;
  void step(const filter_step &f) override;
  void step(const police_step &p) override;
  void step(const u32_table_step &t) override;
  void step(const u32_link_step &l) override;
  void step(const upload_step &s) override;

  // The update's verbs.
  void change(const class_step &s);
  void delete_class(target_tree tree, unsigned int minor, unsigned int major = 1);
  void delete_leaf(target_tree tree, unsigned int minor, unsigned int major = 1);
  // The filter at its handle takes the step's class (and match).
  void replace(const filter_step &f);
  // The u32 node at `p`'s handle, in the HTB root's list of `tree` or
  // (`ingress`) the device's ingress list.
  void delete_node(target_tree tree, bool ingress, const u32_place &p);
  void delete_table(const u32_table_step &t);
  // Every filter of one list, tables and all.
  void flush(target_tree tree, bool ingress, unsigned int major = 1);
  // The ingress list is clsact's, as in a sharded tree, though this batch
  // makes no clsact itself.
  void use_clsact();

 private:
  struct lines;
  std::unique_ptr<lines> lines_;
};

// A batch_writer without the upload prelude.
std::unique_ptr<plan_sink> make_batch_renderer(FILE *out, const char *dev);

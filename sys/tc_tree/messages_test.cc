/*
 * Checks the reply parsers on messages built in memory. A test assembles the header and attributes
 * with the `message` builder, parses the bytes and compares the record field by field, or compares
 * the error text when the reply is malformed. The helpers produce the packed pieces that filters
 * need: tcm_info, a selector with its keys, and police parameters. ASSERT guards the steps that
 * later lines depend on, such as a successful parse or a filled optional that is then
 * dereferenced; EXPECT lets the remaining comparisons run.
 */
#include "messages.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_ether.h>
#include <linux/pkt_cls.h>
#include <linux/pkt_sched.h>
#include <linux/tc_act/tc_mirred.h>

#include <string>
#include <vector>

#include "test_builder.h"

namespace {

using tc_test::message;

// Packs tcm_info the way parse_filter unpacks it: the priority in the upper 16 bits, the protocol
// in network byte order below. Priority 1 with IPv4 gives 0x00010008 on a little-endian host.
std::uint32_t info_of(unsigned int prio, std::uint16_t protocol) {
  return (prio << 16) | htons(protocol);
}

// A selector attribute: the fixed part and its keys, as the kernel keeps
// them (network byte order).
std::vector<std::uint8_t> selector(std::uint8_t flags, const std::vector<u32_key> &keys,
                                   std::uint32_t hmask = 0, std::int16_t hoff = 0, int nkeys = -1) {
  tc_u32_sel sel{};
  sel.flags = flags;
  // A negative `nkeys` counts the keys given; another value lets the selector claim a number of
  // keys that it does not carry.
  sel.nkeys = static_cast<unsigned char>(nkeys < 0 ? keys.size() : nkeys);
  sel.hmask = htonl(hmask);
  sel.hoff = hoff;
  std::vector<std::uint8_t> out(sizeof sel + keys.size() * sizeof(tc_u32_key));
  std::memcpy(out.data(), &sel, sizeof sel);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // tc_u32_key begins with the mask and u32_key with the value, so the two change places here,
    // as they do again in read_selector.
    const tc_u32_key k{htonl(keys[i].mask), htonl(keys[i].val), keys[i].off, keys[i].offmask};
    std::memcpy(out.data() + sizeof sel + i * sizeof k, &k, sizeof k);
  }
  return out;
}

// Index, action and mtu are fixed, and the tests compare against these same values; rate and burst
// vary by case.
tc_police police_parms(std::uint32_t rate, std::uint32_t burst) {
  tc_police p{};
  p.index = 5;
  p.action = TC_ACT_SHOT;
  p.burst = burst;
  p.mtu = 2047;
  p.rate.rate = rate;
  return p;
}

TEST(tc_messages, HtbRootQdisc) {
  tc_htb_glob glob{};
  glob.version = 3;
  glob.rate2quantum = 10;
  glob.defcls = 0x10;
  message m(RTM_NEWQDISC, 0x10000, TC_H_ROOT);
  // The direct queue length is an attribute of its own beside the tc_htb_glob structure, in the
  // same nest.
  m.str(TCA_KIND, "htb").open(TCA_OPTIONS).put(TCA_HTB_INIT, glob).u32(TCA_HTB_DIRECT_QLEN, 1000);
  m.close();
  qdisc_record q;
  std::string error;
  ASSERT_TRUE(parse_qdisc(m.header(), q, error)) << error;
  EXPECT_EQ(q.handle, 0x10000U);
  EXPECT_EQ(q.parent, TC_H_ROOT);
  EXPECT_EQ(q.kind, "htb");
  // The checks below dereference the optional, so the test has to stop here when it is empty.
  ASSERT_TRUE(q.htb);
  EXPECT_EQ(q.htb->default_class, 0x10U);
  EXPECT_EQ(q.htb->rate2quantum, 10U);
  EXPECT_EQ(q.htb->version, 3U);
  EXPECT_EQ(q.htb->direct_qlen, 1000U);
  // Options decoded as htb must show up neither as a fifo limit nor as raw bytes.
  EXPECT_FALSE(q.fifo_limit);
  EXPECT_TRUE(q.options.empty());
  EXPECT_EQ(reply_ifindex(m.header()), tc_test::ifindex);
}

// The fifos' options are bare; every other kind keeps its options as sent.
TEST(tc_messages, LeafQdiscs) {
  const tc_fifo_qopt fifo{5};
  for (const char *kind : {"pfifo", "bfifo"}) {
    message m(RTM_NEWQDISC, 0x100000, 0x10010);
    // The structure is the whole payload of TCA_OPTIONS, with no nest around it.
    m.str(TCA_KIND, kind).put(TCA_OPTIONS, fifo);
    qdisc_record q;
    std::string error;
    ASSERT_TRUE(parse_qdisc(m.header(), q, error)) << kind << ": " << error;
    EXPECT_EQ(q.fifo_limit, 5U) << kind;
    EXPECT_EQ(q.parent, 0x10010U);
  }
  // The bytes need no meaning: for this kind they are compared exactly as sent.
  const std::uint8_t sfq[] = {1, 2, 3, 4, 5, 6, 7, 8};
  message m(RTM_NEWQDISC, 0x200000, 0x10020);
  m.str(TCA_KIND, "sfq").raw(TCA_OPTIONS, sfq, sizeof sfq);
  qdisc_record q;
  std::string error;
  ASSERT_TRUE(parse_qdisc(m.header(), q, error)) << error;
  EXPECT_EQ(q.kind, "sfq");
  EXPECT_EQ(q.options, raw_options(sfq, sfq + sizeof sfq));
  EXPECT_FALSE(q.fifo_limit);
  EXPECT_FALSE(q.htb);
}

TEST(tc_messages, HtbClass) {
  tc_htb_opt opt{};
  opt.rate.rate = 8000;
  opt.rate.linklayer = TC_LINKLAYER_ETHERNET;
  opt.ceil.rate = 16000;
  opt.ceil.overhead = 4;
  opt.buffer = 32000000;
  opt.cbuffer = 3125000;
  opt.quantum = 1536;
  opt.prio = 3;
  opt.level = 0;
  // The last argument becomes tcm_info, which parse_class stores as the handle of the leaf qdisc.
  message m(RTM_NEWTCLASS, 0x10021, 0x10020, 0x210000);
  // No 64-bit rates are sent, so 8000 and 16000 have to come from the structure's 32-bit fields.
  m.str(TCA_KIND, "htb").open(TCA_OPTIONS).put(TCA_HTB_PARMS, opt).close();
  class_record c;
  std::string error;
  ASSERT_TRUE(parse_class(m.header(), c, error)) << error;
  EXPECT_EQ(c.classid, 0x10021U);
  EXPECT_EQ(c.parent, 0x10020U);
  EXPECT_EQ(c.leaf, 0x210000U);
  ASSERT_TRUE(c.htb);
  EXPECT_EQ(c.htb->rate, 8000U);
  EXPECT_EQ(c.htb->ceil, 16000U);
  EXPECT_EQ(c.htb->buffer, 32000000U);
  EXPECT_EQ(c.htb->cbuffer, 3125000U);
  EXPECT_EQ(c.htb->quantum, 1536U);
  EXPECT_EQ(c.htb->prio, 3U);
  EXPECT_EQ(c.htb->rate_linklayer, TC_LINKLAYER_ETHERNET);
  EXPECT_EQ(c.htb->ceil_overhead, 4U);
}

// Above 2^32 - 1 bytes/s the 32-bit rates saturate and the 64-bit ones
// carry the rate.
TEST(tc_messages, HtbClassRatesPastThirtyTwoBits) {
  tc_htb_opt opt{};
  // All ones is 4294967295, the highest value the field can hold; a parser that ignored the 64-bit
  // attributes would return that number for both rates.
  opt.rate.rate = ~0U;
  opt.ceil.rate = ~0U;
  message m(RTM_NEWTCLASS, 0x10001, TC_H_ROOT);
  m.str(TCA_KIND, "htb").open(TCA_OPTIONS).put(TCA_HTB_PARMS, opt);
  m.u64(TCA_HTB_RATE64, 5000000000ULL).u64(TCA_HTB_CEIL64, 12500000000ULL).close();
  class_record c;
  std::string error;
  ASSERT_TRUE(parse_class(m.header(), c, error)) << error;
  EXPECT_EQ(c.htb->rate, 5000000000ULL);
  EXPECT_EQ(c.htb->ceil, 12500000000ULL);
}

TEST(tc_messages, U32NodeTableAndHead) {
  // The first key matches the upper 24 bits of the word at offset 16, the destination in an IPv4
  // header; the second matches the low half of the word at offset 20. The values are in host
  // order, since selector() and read_selector swap them in opposite directions.
  const std::vector<u32_key> keys = {{0xc0a80a00, 0xffffff00, 16, 0}, {0x50, 0xffff, 20, 0}};
  const auto sel = selector(TC_U32_TERMINAL, keys);
  message node(RTM_NEWTFILTER, 0x80000801, 0x10000, info_of(1, ETH_P_IP));
  node.str(TCA_KIND, "u32").u32(TCA_CHAIN, 0).open(TCA_OPTIONS);
  node.raw(TCA_U32_SEL, sel.data(), sel.size()).u32(TCA_U32_HASH, 0x80000000);
  node.u32(TCA_U32_CLASSID, 0x10021).u32(TCA_U32_FLAGS, TCA_CLS_FLAGS_NOT_IN_HW);
  // The kernel's structure has a third member, a success counter, which u32_mark does not keep.
  node.put(TCA_U32_MARK, tc_u32_mark{7, 0xffff, 0}).close();
  filter_record f;
  std::string error;
  ASSERT_TRUE(parse_filter(node.header(), f, error)) << error;
  EXPECT_EQ(f.parent, 0x10000U);
  EXPECT_EQ(f.prio, 1U);
  EXPECT_EQ(f.protocol, ETH_P_IP);
  // A u32 handle holds 12 bits of table, 8 of bucket and 12 of node, so 0x80000801 splits into
  // 800, 0 and 801.
  EXPECT_EQ(f.handle, u32_handle(0x800, 0, 0x801));
  EXPECT_EQ(f.kind, "u32");
  ASSERT_TRUE(f.u32);
  ASSERT_TRUE(f.u32->selector);
  EXPECT_EQ(f.u32->selector->flags, TC_U32_TERMINAL);
  EXPECT_EQ(f.u32->selector->nkeys, 2U);
  EXPECT_EQ(f.u32->selector->keys, keys);
  EXPECT_EQ(f.u32->hash, 0x80000000U);
  EXPECT_EQ(f.u32->classid, 0x10021U);
  EXPECT_EQ(f.u32->flags, static_cast<std::uint32_t>(TCA_CLS_FLAGS_NOT_IN_HW));
  EXPECT_EQ(f.u32->mark, (u32_mark{7, 0xffff}));
  EXPECT_FALSE(f.u32->divisor);
  EXPECT_FALSE(f.u32->link);

  // This reply is parsed into the `f` that still holds the node. The selector and mark must be
  // gone afterwards, which shows that parse_filter starts from a fresh record.
  message table(RTM_NEWTFILTER, 0x00100000, 0x10000, info_of(32768, ETH_P_IPV6));
  table.str(TCA_KIND, "u32").open(TCA_OPTIONS).u32(TCA_U32_DIVISOR, 256).close();
  ASSERT_TRUE(parse_filter(table.header(), f, error)) << error;
  EXPECT_EQ(f.prio, 32768U);
  EXPECT_EQ(f.protocol, ETH_P_IPV6);
  EXPECT_EQ(f.u32->divisor, 256U);
  EXPECT_FALSE(f.u32->selector);
  EXPECT_FALSE(f.u32->mark);

  // Handle 0 and no TCA_OPTIONS at all: the parse succeeds, and the u32 options left by the
  // previous reply must be cleared.
  message head(RTM_NEWTFILTER, 0, 0xffff0000, info_of(1, ETH_P_IP));
  head.str(TCA_KIND, "u32");
  ASSERT_TRUE(parse_filter(head.header(), f, error)) << error;
  EXPECT_EQ(f.handle, 0U);
  EXPECT_EQ(f.parent, 0xffff0000U);
  EXPECT_FALSE(f.u32);
}

TEST(tc_messages, U32Link) {
  // A link carries no terminal flag; its hash mask is sent in network byte order and has to come
  // back as 0xff00, while `hoff` is not swapped.
  const auto sel = selector(0, {{0x0a000000, 0xff000000, 16, 0}}, 0xff00, 16);
  message m(RTM_NEWTFILTER, 0x80000800, 0x10000, info_of(1, ETH_P_IP));
  m.str(TCA_KIND, "u32").open(TCA_OPTIONS).raw(TCA_U32_SEL, sel.data(), sel.size());
  m.u32(TCA_U32_LINK, 0x00100000).close();
  filter_record f;
  std::string error;
  ASSERT_TRUE(parse_filter(m.header(), f, error)) << error;
  EXPECT_EQ(f.u32->link, 0x00100000U);
  EXPECT_EQ(f.u32->selector->hmask, 0xff00U);
  EXPECT_EQ(f.u32->selector->hoff, 16);
  // No class id was sent, so the optional stays empty instead of reading as 0.
  EXPECT_FALSE(f.u32->classid);
}

// The old police form (TCA_U32_POLICE) and the action list, where a
// police action and a mirred redirect both can stand.
TEST(tc_messages, U32PoliceAndActions) {
  message old(RTM_NEWTFILTER, 0x80000800, 0xffff0000, info_of(1, ETH_P_IP));
  // In this form the police nest stands directly among the u32 options, without an order or a
  // kind.
  old.str(TCA_KIND, "u32").open(TCA_OPTIONS).u32(TCA_U32_CLASSID, 1).open(TCA_U32_POLICE);
  old.put(TCA_POLICE_TBF, police_parms(12500, 14848000)).close().close();
  filter_record f;
  std::string error;
  ASSERT_TRUE(parse_filter(old.header(), f, error)) << error;
  ASSERT_TRUE(f.u32->police);
  EXPECT_EQ(f.u32->police->rate, 12500U);
  EXPECT_EQ(f.u32->police->burst, 14848000U);
  EXPECT_EQ(f.u32->police->action, TC_ACT_SHOT);
  EXPECT_EQ(f.u32->police->mtu, 2047U);
  EXPECT_EQ(f.u32->police->index, 5U);
  // The old form fills `police` and must leave the action list empty.
  EXPECT_TRUE(f.u32->actions.empty());

  tc_mirred mirred{};
  mirred.index = 9;
  mirred.action = TC_ACT_STOLEN;
  mirred.eaction = TCA_EGRESS_REDIR;
  mirred.ifindex = 4;
  message acts(RTM_NEWTFILTER, 0x80000800, 0xffff0000, info_of(1, ETH_P_IP));
  acts.str(TCA_KIND, "u32").open(TCA_OPTIONS).open(TCA_U32_ACT);
  // The attribute type of each nest in the list is the order of its action, here 1.
  acts.open(1).str(TCA_ACT_KIND, "police").open(TCA_ACT_OPTIONS);
  // The structure's rate is saturated, so the expected 6000000000 can come only from
  // TCA_POLICE_RATE64.
  acts.put(TCA_POLICE_TBF, police_parms(~0U, 100)).u64(TCA_POLICE_RATE64, 6000000000ULL);
  // The first close ends the action's options, the second the nest of the action itself.
  acts.close().close();
  acts.open(2).str(TCA_ACT_KIND, "mirred").open(TCA_ACT_OPTIONS).put(TCA_MIRRED_PARMS, mirred);
  acts.close().close();
  const std::uint8_t gact[] = {9, 9, 9, 9};
  // Four bytes are the length of one attribute header, the least that the nested rule accepts for
  // options that are not empty. The kind has no reader, so the bytes are kept raw.
  acts.open(3).str(TCA_ACT_KIND, "gact").raw(TCA_ACT_OPTIONS, gact, sizeof gact).close();
  acts.close().close();
  ASSERT_TRUE(parse_filter(acts.header(), f, error)) << error;
  // The size is asserted because the lines below index the vector.
  ASSERT_EQ(f.u32->actions.size(), 3U);
  const action_record &p = f.u32->actions[0];
  EXPECT_EQ(p.order, 1U);
  EXPECT_EQ(p.kind, "police");
  ASSERT_TRUE(p.police);
  EXPECT_EQ(p.police->rate, 6000000000ULL);
  EXPECT_EQ(p.police->burst, 100U);
  const action_record &r = f.u32->actions[1];
  EXPECT_EQ(r.kind, "mirred");
  ASSERT_TRUE(r.mirred);
  EXPECT_EQ(r.mirred->eaction, TCA_EGRESS_REDIR);
  EXPECT_EQ(r.mirred->ifindex, 4U);
  EXPECT_EQ(r.mirred->action, TC_ACT_STOLEN);
  EXPECT_EQ(r.mirred->index, 9U);
  EXPECT_EQ(f.u32->actions[2].kind, "gact");
  EXPECT_EQ(f.u32->actions[2].options, raw_options(gact, gact + sizeof gact));
}

// Types a later kernel adds are passed over at every level.
TEST(tc_messages, UnknownAttributesAreSkipped) {
  const auto sel = selector(TC_U32_TERMINAL, {{1, 2, 3, 0}});
  message m(RTM_NEWTFILTER, 0x80000800, 0x10000, info_of(1, ETH_P_IP));
  // The type lies above the table's maximum, so the walk passes over it before indexing either the
  // rules or the table.
  m.str(TCA_KIND, "u32").u32(TCA_MAX + 5, 1).open(TCA_OPTIONS);
  // The same inside the options: the unknown type comes first, and the selector behind it must
  // still be read.
  m.u32(TCA_U32_MAX + 3, 99).raw(TCA_U32_SEL, sel.data(), sel.size()).close();
  filter_record f;
  std::string error;
  ASSERT_TRUE(parse_filter(m.header(), f, error)) << error;
  EXPECT_EQ(f.u32->selector->keys.size(), 1U);
}

// Each refusal names the attribute and the record it stands in.
TEST(tc_messages, MalformedRepliesAreRefused) {
  // Counts two keys but carries one: 32 bytes where 48 are needed.
  const auto short_sel = selector(TC_U32_TERMINAL, {{1, 2, 3, 0}}, 0, 0, 2);
  // Three bytes are too short for each structure that the cases below put them in place of.
  const std::uint8_t three[] = {1, 2, 3};
  // An array of characters rather than a string literal, which would add the NUL that this case
  // must lack.
  const char unterminated[] = {'h', 't', 'b'};
  const struct {
    const char *what;
    message m;
    // Lambdas without captures convert to this plain pointer, so parsers of three record types fit
    // one table; each keeps its record to itself, as just the refusal and its text are compared.
    bool (*parse)(const nlmsghdr *, std::string &);
    const char *error;
  } cases[] = {
      {"htb parameters of 3 bytes",
       std::move(message(RTM_NEWTCLASS, 0x10010, 0x10001)
                     .str(TCA_KIND, "htb")
                     .open(TCA_OPTIONS)
                     .raw(TCA_HTB_PARMS, three, sizeof three)
                     .close()),
       [](const nlmsghdr *n, std::string &e) {
         class_record c;
         return parse_class(n, c, e);
       },
       "malformed htb attribute 1 in class 1:10"},
      {"htb qdisc options without TCA_HTB_INIT",
       std::move(message(RTM_NEWQDISC, 0x10000, TC_H_ROOT)
                     .str(TCA_KIND, "htb")
                     .open(TCA_OPTIONS)
                     .u32(TCA_HTB_DIRECT_QLEN, 1)
                     .close()),
       [](const nlmsghdr *n, std::string &e) {
         // The nest holds a direct queue length but no parameters, so the error names the missing
         // type, 2, instead of one that was sent.
         qdisc_record q;
         return parse_qdisc(n, q, e);
       },
       "malformed htb attribute 2 in qdisc 1:"},
      {"a kind without its NUL",
       std::move(message(RTM_NEWQDISC, 0x10000, TC_H_ROOT)
                     .raw(TCA_KIND, unterminated, sizeof unterminated)),
       [](const nlmsghdr *n, std::string &e) {
         // The kind itself breaks its rule, so the error speaks of a tc attribute and not of one
         // belonging to htb.
         qdisc_record q;
         return parse_qdisc(n, q, e);
       },
       "malformed tc attribute 1 in qdisc 1:"},
      {"a short fifo limit",
       std::move(message(RTM_NEWQDISC, 0x100000, 0x10010)
                     .str(TCA_KIND, "pfifo")
                     .raw(TCA_OPTIONS, three, sizeof three)),
       [](const nlmsghdr *n, std::string &e) {
         qdisc_record q;
         return parse_qdisc(n, q, e);
       },
       "malformed fifo attribute 2 in qdisc 10:"},
      {"a selector with fewer keys than it counts",
       std::move(message(RTM_NEWTFILTER, 0x80000801, 0x10000, info_of(1, ETH_P_IP))
                     .str(TCA_KIND, "u32")
                     .open(TCA_OPTIONS)
                     .raw(TCA_U32_SEL, short_sel.data(), short_sel.size())
                     .close()),
       [](const nlmsghdr *n, std::string &e) {
         // The attribute passes the length rule, as 32 bytes exceed the fixed 16; it is
         // read_selector that refuses it, and read_u32 then names TCA_U32_SEL, type 5.
         filter_record f;
         return parse_filter(n, f, e);
       },
       "malformed u32 attribute 5 in filter 800:0:801 prio 1"},
      {"a police rule without its parameters",
       std::move(message(RTM_NEWTFILTER, 0x80000801, 0xffff0000, info_of(2, ETH_P_IP))
                     .str(TCA_KIND, "u32")
                     .open(TCA_OPTIONS)
                     .open(TCA_U32_POLICE)
                     .u64(TCA_POLICE_RATE64, 1)
                     .close()
                     .close()),
       [](const nlmsghdr *n, std::string &e) {
         // The 64-bit rate is valid, so no rule fails and `bad_type` stays -1; read_police then
         // reports the absent TCA_POLICE_TBF, type 1.
         filter_record f;
         return parse_filter(n, f, e);
       },
       "malformed police attribute 1 in filter 800:0:801 prio 2"},
      {"a mirred action of a short structure",
       std::move(message(RTM_NEWTFILTER, 0x80000801, 0xffff0000, info_of(2, ETH_P_IP))
                     .str(TCA_KIND, "u32")
                     .open(TCA_OPTIONS)
                     .open(TCA_U32_ACT)
                     .open(1)
                     .str(TCA_ACT_KIND, "mirred")
                     .open(TCA_ACT_OPTIONS)
                     .raw(TCA_MIRRED_PARMS, three, sizeof three)
                     .close()
                     .close()
                     .close()
                     .close()),
       [](const nlmsghdr *n, std::string &e) {
         // Type 2 is TCA_MIRRED_PARMS, handed up unchanged from read_mirred through read_action
         // and read_actions; read_u32 adds the word "action" and the filter.
         filter_record f;
         return parse_filter(n, f, e);
       },
       "malformed action attribute 2 in filter 800:0:801 prio 2"},
  };
  for (const auto &c : cases) {
    std::string error;
    // EXPECT keeps the loop going, and `what` tells which case failed.
    EXPECT_FALSE(c.parse(c.m.header(), error)) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }
}

TEST(tc_messages, ShortMessagesAreRefused) {
  // The buffer is used as an nlmsghdr, so it needs that type's alignment, which a char array alone
  // does not promise.
  alignas(nlmsghdr) std::array<char, 64> buf{};
  nlmsghdr *n = mnl_nlmsg_put_header(buf.data());
  n->nlmsg_type = RTM_NEWTCLASS;
  // 8 bytes after the 16 of the netlink header make the 24 in the error; a whole tcmsg would take
  // 20.
  mnl_nlmsg_put_extra_header(n, 8);
  class_record c;
  std::string error;
  EXPECT_FALSE(parse_class(n, c, error));
  EXPECT_EQ(error, "short class message of 24 bytes");
  // With no complete tcmsg there is no ifindex to read, hence -1.
  EXPECT_EQ(reply_ifindex(n), -1);
}

TEST(tc_messages, HandleText) {
  // A minor of 0 is left out after the colon, and both parts print in hexadecimal without leading
  // zeros.
  EXPECT_EQ(handle_text(0x10000), "1:");
  EXPECT_EQ(handle_text(0x10021), "1:21");
  EXPECT_EQ(handle_text(0xffff0000), "ffff:");
  EXPECT_EQ(handle_text(0xfffffff1), "ffff:fff1");
}

}  // namespace

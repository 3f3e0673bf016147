#define LIKELY(x) __builtin_expect(!!(x), 1)
/* The helpers are laid out as for an unoptimised build also where the build
   asks for it (FX_CALLED_HELPERS): the boot ROM's module is compiled at -Og,
   which allocates each word's registers but, with the helpers called, keeps
   the compile near an unoptimised one's and the code small. */
#if defined(__OPTIMIZE__) && !defined(FX_CALLED_HELPERS)
#define FX_OPTIMIZED 1
#endif
/* The hot helpers are forced inline in optimised builds only: an unoptimised
   build (the tests') compiles much faster with them called. */
#ifdef FX_OPTIMIZED
#define FX_INLINE static inline __attribute__((always_inline))
#define FX_OPT
#else
/* An unoptimised build (the boot ROM's module by default, the tests'
   products) still compiles these helpers optimised: they are small, so
   their share of the compile time is slight, and every word of the
   module's code calls several of them (the memory card's and the event
   wait's polling loops spent most of their host time in them). Strict
   aliasing stays off, as the command line has it. */
#if defined(__GNUC__) && !defined(__clang__) && !defined(__TINYC__)
#define FX_OPT __attribute__((optimize("O2", "no-strict-aliasing")))
#else
#define FX_OPT
#endif
#define FX_INLINE static inline FX_OPT
#endif
/* The boot ROM's module runs every word one by one (its code runs uncached:
   no runs), so there the per-word helpers are forced inline too, which
   lets the constant pc fold; elsewhere the compiler decides. */
#if defined(FENNREL_ROM_MODULE) && defined(FX_OPTIMIZED)
#define FX_HOT FX_INLINE
#else
#define FX_HOT static inline FX_OPT
#endif
/* The helpers that only other helpers call (the cycle add, the delayed
   load's ageing, the edge test) are forced into their callers in an
   unoptimised build too: no generated word calls them, so the compile time
   stays as it was. */
#if !defined(FX_OPTIMIZED) && defined(__GNUC__) && !defined(__clang__) && !defined(__TINYC__)
#define FX_LEAF_HOT static inline __attribute__((always_inline)) FX_OPT
#define FX_LEAF_INLINE FX_LEAF_HOT
#else
#define FX_LEAF_HOT FX_HOT
#define FX_LEAF_INLINE FX_INLINE
#endif
#define UNLIKELY(x) __builtin_expect(!!(x), 0)
/* The runtime's words, looked up once when the operations arrive. */
static const uint32_t* SPECIAL; static const bool* PGXP; static const uint32_t* BATCH;
static uint64_t* CYC; static const uint64_t* NEXTSVC; static const uint32_t* INSVC; static const uint64_t* FASTLIM;
static const uint32_t* ICTV; static const int32_t* ICACT; static uint32_t* XPC; static uint32_t* XPAGE;
static uint8_t* const* RAMP; static const uint32_t* RAMMASK; static const uint32_t* RWATCH;
static uint32_t* LASTSTORE; static uint64_t* INSNS;
static const uint32_t* ISTAT; static const uint32_t* IMASK; static const uint32_t* RFE; static const int32_t* IDLE;
static const uint32_t* STBLOCK; static const uint32_t* TEXTLO; static const uint32_t* TEXTLEN;
static const uint32_t* const* WATCH; static uint64_t* STCOUNT; static const uint32_t* TAGGEN;
static void fx_bind(const OverlayNativeOps* o) {
    SPECIAL = o->special; PGXP = o->pgxp; BATCH = o->cyc_batch; CYC = o->cycle_count; NEXTSVC = o->next_service;
    INSVC = o->in_service; FASTLIM = o->fast_limit; ICTV = o->icache_tv; ICACT = o->icache_active;
    XPC = o->exec_pc_bitmap; XPAGE = o->exec_page_bitmap; RAMP = o->ram; RAMMASK = o->ram_mask;
    RWATCH = o->read_watch; LASTSTORE = o->last_store_pc; INSNS = o->insns_run;
    ISTAT = o->i_stat; IMASK = o->i_mask; RFE = o->rfe_pending; IDLE = o->idle_skip;
    STBLOCK = o->store_block; TEXTLO = o->text_lo; TEXTLEN = o->text_len; WATCH = o->watch_pages;
    STCOUNT = o->store_count; TAGGEN = o->icache_tag_gen;
}
FX_LEAF_INLINE int fx_edge_quiet(const CPUState* c);
/* The fast word (fx_now's bits, and the pages stores last found plain). */
typedef uint64_t FxWord;
/* The plain path may be taken: nothing special, no open charge batch, no
   precise geometry (0 when not); then bit 1 tells that block edges are
   quiet too, bit 2 that stores may go to plain RAM inline (no bus hook to
   run, the record writes with the bus's own functions), bit 3 that RAM
   reads are watched, and bit 4 that the instruction cache is off. Its upper bits hold the pages stores last
   found plain: cleared here and wherever a page is first marked as run.
   Looked at again wherever host code may have run: only host code changes
   any of them. */
FX_OPT static int fx_now(const CPUState* c) {
    if ((*SPECIAL | *BATCH) || *PGXP) return 0;
    const int plain = !*STBLOCK && c->write_byte == N->bus_write_byte && c->write_half == N->bus_write_half &&
                      c->write_word == N->bus_write_word;
    return 1 | (fx_edge_quiet(c) << 1) | (plain << 2) | ((*RWATCH != 0) << 3) | ((*ICACT == 0) << 4);
}
#define FAST_NOW() fx_now(cpu)
/* An edge may need the host (bit 1 of the fast word clear). */
#define EDGE_BUSY(f) UNLIKELY(!((f) & 2))
__attribute__((noinline)) FX_OPT static int fx_deadline(uint64_t now, int base) {
    if (*INSVC || (base && *FASTLIM > now)) return 0;
    N->service();
    N->refresh();
    return 1;
}
FX_LEAF_HOT void fx_add(const CPUState* c, uint32_t n, int base, FxWord* f) {
    const uint64_t now = (*CYC += n);
    if (UNLIKELY(now >= *NEXTSVC) && fx_deadline(now, base)) *f = fx_now(c);
}
/* The base cycle, unless the overlap counter of the last load swallows it. */
FX_LEAF_HOT void fx_base_in(CPUState* c, FxWord* f) {
    uint8_t* s = &c->stall[c->stall_reg];
    if (*s) { --*s; return; }
    fx_add(c, 1, 1, f);
}
FX_HOT void fx_base(CPUState* c, FxWord* f) { fx_base_in(c, f); }
FX_HOT void fx_hand_over(CPUState* c, uint32_t dest) {
    const uint8_t lr = c->load_reg;
    if (LIKELY(lr == 32)) { c->stall[32] = (uint8_t)c->load_latency; c->prev_load_reg = 32; return; }
    if (lr == dest && dest != 32) { c->stall[0] = (uint8_t)c->load_latency; c->prev_load_reg = 0; }
    else { c->stall[lr] = (uint8_t)c->load_latency; c->prev_load_reg = lr; c->stall_reg = (uint8_t)(c->stall_reg | (lr & 31)); }
    c->load_reg = 32;
}
/* The delayed load ages and the word, when it lies in RAM, is marked as
   executed: the start of every word's fetch step. */
FX_LEAF_HOT void fx_age_mark(CPUState* c, uint32_t pc, FxWord* f) {
    if (c->delay_reg != 0) {
        if (c->delay_active) {
            c->gpr[c->delay_reg & 31] = c->delay_value;
            c->delay_reg = 0; c->delay_active = 0; c->gpr[0] = 0;
        } else {
            c->delay_active = 1;
        }
    }
    const uint32_t phys = pc & 0x1FFFFFFFu;
    if (phys < 0x00800000u) {
        uint32_t* w = &XPC[phys >> 7];
        const uint32_t bit = 1u << ((phys >> 2) & 31);
        if (UNLIKELY(!(*w & bit))) { *w |= bit; XPAGE[phys >> 17] |= 1u << ((phys >> 12) & 31); *f &= 0xFFF; }
    }
}
/* The delayed load ages, the word is marked as executed, the fetch goes
   through the instruction cache's tags. */
static inline FX_OPT void fx_pre(CPUState* c, uint32_t pc, FxWord* f) {
    fx_age_mark(c, pc, f);
    if (UNLIKELY(ICTV[(pc >> 2) & 0x3FFu] != pc) && *ICACT != 0) {
        /* An uncached fetch (the boot ROM's code; pc is a constant, so this
           folds): the fetch's cycles and the cleared overlap counter as the
           cache's miss handler charges them, inline. The plain path runs
           with no replay and no open batch, so the charge is a plain add. */
        if (pc >= 0xA0000000u && *ICACT > 0) {
            c->stall[c->stall_reg % 33u] = 0; c->stall_reg = 0;
            fx_add(c, 4, 0, f);
        } else {
            N->icache_miss(c, pc); *f = fx_now(c);
        }
    }
}
/* fx_pre for a word run uncached (pc in KSEG1): the fetch always goes past
   the cache's tags, so only the uncached charge is written out; the word is
   marked as executed only when it lies in RAM (never for the boot ROM). */
FX_LEAF_HOT void fx_pre_u_in(CPUState* c, uint32_t pc, FxWord* f) {
    fx_age_mark(c, pc, f);
    if (LIKELY(ICTV[(pc >> 2) & 0x3FFu] != pc)) {
        const int32_t act = *ICACT;
        if (LIKELY(act > 0)) {
            /* (The register is below 33: the remainder is only a guard, and
               taken only past it, so no division is made per word.) */
            const uint8_t sr = c->stall_reg;
            c->stall[LIKELY(sr < 33u) ? sr : sr % 33u] = 0; c->stall_reg = 0;
            fx_add(c, 4, 0, f);
        } else if (act != 0) {
            N->icache_miss(c, pc); *f = fx_now(c);
        }
    }
}
FX_HOT void fx_pre_u(CPUState* c, uint32_t pc, FxWord* f) { fx_pre_u_in(c, pc, f); }
/* fx_pre_u and fx_base in one call: most words of the boot ROM's module
   begin with both. */
FX_HOT void fx_pre_base_u(CPUState* c, uint32_t pc, FxWord* f) {
    fx_pre_u_in(c, pc, f);
    fx_base_in(c, f);
}
FX_HOT void fx_wr(CPUState* c, uint32_t rd, uint32_t v) {
    if (c->delay_reg == rd) { c->delay_reg = 0; c->delay_active = 0; }
    c->gpr[rd] = v; c->gpr[0] = 0;
}
/* A register as the next instruction sees it once the delayed load aged. */
FX_HOT uint32_t fx_peek(const CPUState* c, uint32_t r) {
    return (c->delay_reg != 0 && c->delay_active && c->delay_reg == r) ? c->delay_value : c->gpr[r];
}
static inline FX_OPT uint32_t fx_load(CPUState* c, uint32_t pc, uint32_t a, uint32_t rs, uint32_t rt, unsigned w, FxWord* f) {
    if (LIKELY(!*SPECIAL && a < 0xC0000000u && !(a & 0x1F800000u)) && N->dma_read_penalty() == 0) {
        fx_base_in(c, f);
        if (rs != 0) c->stall[rs] = 0;
        fx_hand_over(c, rt);
        c->stall[c->stall_reg] = 0; c->stall_reg = 0; c->load_latency = 5;
        fx_add(c, (c->prev_load_reg & 0x20) ? 7 : 5, 0, f);
        c->load_reg = (uint8_t)rt;
        const uint32_t off = (a & 0x1FFFFFFFu) & *RAMMASK;
        uint32_t v = 0;
        memcpy(&v, *RAMP + off, w);
        if (w == 4 && UNLIKELY(*RWATCH)) N->read_watch_note(off, v);
        return v;
    }
    uint32_t v = w == 1 ? N->load_byte(c, a, rt, 1u << rs) : w == 2 ? N->load_half(c, a, rt, 1u << rs)
                                                            : N->load_word(c, a, rt, 1u << rs);
    /* A wait loop's read of I_STAT may let the clock skip ahead. */
    if ((a & 0x1FFFFFF8u) == 0x1F801070u) N->io_load_done(c, pc, a, w, rt, v);
    N->refresh();
    *f = fx_now(c);
    return v;
}
/* A wait loop's load (the generator marks the only load of a loop of
   register-only work): a read of plain RAM goes to the host too, whose poll
   skip may move the clock over the loop's iterations, as for a read of
   I_STAT (which fx_load hands over itself). */
static inline void fx_wait_read(CPUState* c, uint32_t pc, uint32_t a, unsigned w, uint32_t rt, uint32_t v) {
    if (a < 0xC0000000u && !(a & 0x1F800000u)) N->io_load_done(c, pc, a, w, rt, v);
}
FX_HOT void fx_pend(CPUState* c, uint32_t rt, uint32_t v) {
    if (rt == 0) return;
    if (c->delay_reg != 0 && c->delay_reg != rt) c->gpr[c->delay_reg & 31] = c->delay_value;
    c->delay_reg = rt; c->delay_value = v; c->delay_active = 0;
}
/* The fast word remembers the last two pages stores found plain by the
   store's own address: its bits 12 to 31 are the last one's, bits 44 to 63
   the one before (0: none; no plain page lies in the first 64 KB). A store
   to the same 4 KB of addresses maps to the same page of RAM, so one
   exclusive-or tells. (Two: a loop storing to two arrays, or swapping
   words far apart, finds both.) */
#define FX_PLAIN_HIT(f, a) (((((uint32_t)(f)) ^ (a)) >> 12) == 0)
#define FX_PLAIN_HIT2(f, a) (((((uint32_t)((f) >> 32)) ^ (a)) >> 12) == 0)
/* Whether a store to a, physical p, may go inline: a page of plain RAM. */
FX_INLINE int fx_plain_page(FxWord* f, uint32_t a, uint32_t p) {
    const uint32_t page = p >> 12;
    if (p < 0x10000u || p - *TEXTLO < *TEXTLEN || (((XPAGE[page >> 5] | (*WATCH)[page >> 5]) >> (page & 31)) & 1u))
        return 0;
    /* A page wholly outside the text image is remembered. */
    const uint32_t lo = page << 12;
    if (lo + 0x1000u <= *TEXTLO || lo >= *TEXTLO + *TEXTLEN)
        *f = (*f & 0xFFF) | (a & ~0xFFFu) | ((*f & 0xFFFFF000u) << 32);
    return 1;
}
/* A store the interpreter's plain store would take (bit 2 of the fast
   word, a page of plain RAM): counted, and where its bytes go; else 0 and
   the record's write function takes it. (A remembered page was found so
   with bit 2 set, and is forgotten whenever the fast word is read again.) */
FX_INLINE uint8_t* fx_ram_store(FxWord* f, uint32_t a) {
    if (LIKELY(FX_PLAIN_HIT(*f, a)) || FX_PLAIN_HIT2(*f, a)) {
        ++*STCOUNT;
        return *RAMP + (a & 0x1FFFFFFFu & *RAMMASK);
    }
    if (!(*f & 4) || a >= 0xC0000000u || (a & 0x1F800000u)) return 0;
    const uint32_t p = a & 0x1FFFFFFFu & *RAMMASK;
    if (!fx_plain_page(f, a, p)) return 0;
    ++*STCOUNT;
    return *RAMP + p;
}
/* The same for a held run, whose address is known to be in RAM, aligned
   and with the cache not isolated, and whose count is held too: whether
   the store goes inline (to the RAM at a & mask, mask being the RAM's mask
   within the physical space: hmask). */
FX_INLINE int fx_ram_plain_held(FxWord* f, uint32_t a, uint32_t mask) {
    if (LIKELY(FX_PLAIN_HIT(*f, a)) || FX_PLAIN_HIT2(*f, a)) return 1;
    if (!(*f & 4)) return 0;
    return fx_plain_page(f, a, a & mask);
}
/* (A store through the record may also bail the call: the edge state is
   looked at again.) */
static inline FX_OPT void fx_store_done(const CPUState* c, uint32_t a, FxWord* f) {
    if (UNLIKELY((a & 0x1F800000u) || a >= 0xC0000000u)) N->refresh();
    *f = fx_now(c);
}
/* An interrupt may be taken (at a block edge or before a delay slot): the
   runtime's own test, so a line SR masks leaves edges quiet. */
FX_INLINE int fx_may_deliver(const CPUState* c) {
    const uint32_t sr = c->cop0[12];
    if (!(sr & 1u)) return 0;
    return ((*ISTAT & *IMASK & 0x7FFu) && (sr & 0x400u)) || (sr & c->cop0[13] & 0x300u);
}
/* A store to I_MASK (at a) lets an interrupt through: the word's code takes
   it at the edge before the next word, where the interpreter takes it. */
FX_INLINE int fx_mask_irq(const CPUState* c, uint32_t a) {
    return (a & 0x1FFFFFFCu) == 0x1F801074u && a < 0xC0000000u && fx_may_deliver(c);
}
/* The block edge: the host is asked only when an exception return is
   pending, an interrupt may be taken, idle skipping watches, or a bail
   unwinds. */
FX_LEAF_INLINE int fx_edge_quiet(const CPUState* c) {
    return !(*RFE | (uint32_t)(*IDLE > 0) | *BAIL) && !fx_may_deliver(c);
}
/* The overlap counters of the registers in mask m are 0 (the held runs
   cleared them). */
FX_OPT static void fx_zero_stalls(CPUState* c, uint32_t m) {
#if defined(__GNUC__) && !defined(__TINYC__)
    while (m) {
        c->stall[__builtin_ctz(m)] = 0;
        m &= m - 1u;
    }
#else
    for (uint32_t r = 0; m; ++r, m >>= 1)
        if (m & 1u) c->stall[r] = 0;
#endif
}
/* ~0 when a register's overlap counter is not 0 (else the counters the
   held runs clear need no writing back). */
FX_INLINE uint32_t fx_stalls_set(const CPUState* c) {
    uint64_t z[4];
    memcpy(z, c->stall, sizeof z);
    return (z[0] | z[1] | z[2] | z[3]) ? ~0u : 0u;
}
/* The cycles to the next device service, at most 2^31 - 1 (a held state
   that spends them goes back to the record and is taken again). */
FX_INLINE uint32_t fx_hold_budget(void) {
    const uint64_t d = *NEXTSVC > *CYC ? *NEXTSVC - *CYC : 0;
    return d < 0x7FFFFFFFu ? (uint32_t)d : 0x7FFFFFFFu;
}
/* The held state of quiet runs: taken from the record, put back, and
   taken again after a store that went to the host (HOLD_AGAIN). hx tells
   which runs found their executed-code marks in place since (host code may
   clear them; bit 63: the running run's own store went to the host), hst
   counts the stores to plain RAM, hls is the last store's pc, hram and
   hmask are the RAM and its mask, and hm tells whether an overlap counter
   of the record was not 0 when the state was taken (again): only then do
   the counters the runs cleared (ht) need writing back. */
#define HOLD_IN hc = 0; ht = 0; hx = 0; hst = 0; hls = 0; hram = *RAMP; hmask = *RAMMASK & 0x1FFFFFFFu; hm = fx_stalls_set(cpu); h_sreg = cpu->stall_reg; h_s32 = cpu->stall[32]; h_prev = cpu->prev_load_reg; \
    h_lat = cpu->load_latency; hb = fx_hold_budget(); tg1 = *TAGGEN + 1u;
#define HOLD_BACK if (ht & hm) fx_zero_stalls(cpu, ht); cpu->stall_reg = h_sreg; cpu->stall[32] = h_s32; \
    cpu->prev_load_reg = h_prev; cpu->load_latency = h_lat; cpu->load_reg = 32; *CYC += (uint32_t)hc; *INSNS += hc >> 32; *STCOUNT += hst; \
    if (hls) *LASTSTORE = hls;
#define HOLD_AGAIN hc = 0; ht = 0; hm = fx_stalls_set(cpu); hx = 1ull << 63; hst = 0; hls = 0; \
    hb = fx_hold_budget(); tg1 = *TAGGEN + 1u;
/* The held state handed between a guest function's C function and the C
   functions of its loop nests, with the fast word and the transfer's locals
   (HELD_SAVE, HELD_LOAD; HELD_EXIT leaves a nest for its k-th way on). */
typedef struct FxHeld {
    uint64_t hc, hx, hst; FxWord fast; uint8_t* hram;
    uint32_t hb, ht, hm, tg1, h_lat, hls, hmask, hpv, t, dest, ra0; int tk;
    uint8_t h_sreg, h_s32, h_prev;
} FxHeld;
#define HELD_SAVE hs->hc = hc; hs->hx = hx; hs->hst = hst; hs->fast = fast; hs->hram = hram; hs->hb = hb; hs->ht = ht; \
    hs->hm = hm; hs->tg1 = tg1; hs->h_lat = h_lat; hs->hls = hls; hs->hmask = hmask; hs->hpv = hpv; hs->t = t; \
    hs->dest = dest; hs->tk = tk; hs->h_sreg = h_sreg; hs->h_s32 = h_s32; hs->h_prev = h_prev;
#define HELD_LOAD hc = hs->hc; hx = hs->hx; hst = hs->hst; fast = hs->fast; hram = hs->hram; hb = hs->hb; ht = hs->ht; \
    hm = hs->hm; tg1 = hs->tg1; h_lat = hs->h_lat; hls = hs->hls; hmask = hs->hmask; hpv = hs->hpv; t = hs->t; \
    dest = hs->dest; tk = hs->tk; h_sreg = hs->h_sreg; h_s32 = hs->h_s32; h_prev = hs->h_prev;
#define HELD_EXIT(k) do { HELD_SAVE return (k); } while (0)
/* A nest's C function stays a function of its own; GCC's pairing of
   neighbouring words into vector moves only adds moves to held code, and
   its global common-subexpression pass leaves the held loops longer (more
   values live at once across a nest's many copies, so more spills). */
/* A value the compiler may not reason about: a select by its mask stays
   arithmetic instead of becoming a branch again (see the merged walking
   copies). */
#if defined(__GNUC__) && !defined(__TINYC__)
#define FX_OPAQUE(x) __asm__("" : "+r"(x))
#else
#define FX_OPAQUE(x) (void)0
#endif
#if defined(__GNUC__) && !defined(__clang__) && !defined(__TINYC__)
#define FX_NEST static __attribute__((noinline, optimize("no-tree-slp-vectorize", "no-gcse")))
#else
#define FX_NEST static __attribute__((noinline))
#endif
/* The instruction cache holds the tags of n words from pc on; *seen keeps
   the tag generation (plus one) they were last found in. */
FX_OPT static int fx_tags(uint32_t pc, uint32_t n, uint32_t* seen) {
    const uint32_t gen = *TAGGEN;
    for (uint32_t k = 0; k < n; ++k, pc += 4)
        if (ICTV[(pc >> 2) & 0x3FFu] != pc) return 0;
    *seen = gen + 1u;
    return 1;
}
/* The out-of-line forms the words of a function written in groups call
   (see emit_function.cpp): the same steps as the inline ones, once in the
   program instead of once a word. The step operation goes to cold code. */
__attribute__((noinline, unused)) FX_OPT static void fx_pre_base_n(CPUState* c, uint32_t pc, FxWord* f) {
    fx_pre(c, pc, f);
    fx_base_in(c, f);
}
__attribute__((noinline, unused)) FX_OPT static void fx_hand_over_n(CPUState* c, uint32_t dest) { fx_hand_over(c, dest); }
__attribute__((noinline, cold, unused)) FX_OPT static int fx_step_n(CPUState* c, uint32_t pc, uint32_t w, uint32_t* nx,
                                                           FxWord* f) {
    if (S(c, pc, w, nx)) return 1;
    *f = fx_now(c);
    return 0;
}
/* The one call a plain word of a function written in groups makes (see
   emit_function.cpp): its fetch step, the base cycle, the overlap counters
   of the registers in mask m cleared, the hand-over, and a delayed load of
   register rd (32: none) dropped as the word's own write of rd drops it;
   then the word is counted. What is left of the word is register work, so
   the order against the steps is the interpreter's. The fast word goes in
   and comes back by value, so that the group's code keeps it in a host
   register from word to word. */
FX_LEAF_HOT void fx_word_in(CPUState* c, uint32_t pc, FxWord* f, uint32_t m, uint32_t rd) {
    fx_pre(c, pc, f);
    fx_base_in(c, f);
#if defined(__GNUC__) && !defined(__TINYC__)
    while (m) {
        c->stall[__builtin_ctz(m)] = 0;
        m &= m - 1u;
    }
#else
    for (uint32_t r = 0; m; ++r, m >>= 1)
        if (m & 1u) c->stall[r] = 0;
#endif
    fx_hand_over(c, 32);
    if (c->delay_reg == rd) { c->delay_reg = 0; c->delay_active = 0; }
}
/* (Each is one function of the program, with its steps inlined into it.) */
#if defined(__GNUC__) && !defined(__clang__) && !defined(__TINYC__)
#define FX_FLAT __attribute__((flatten))
#else
#define FX_FLAT
#endif
__attribute__((noinline, unused)) FX_OPT FX_FLAT static FxWord fx_word_n(CPUState* c, uint32_t pc, FxWord f, uint32_t m,
                                                                 uint32_t rd) {
    fx_word_in(c, pc, &f, m, rd);
    ++*INSNS;
    return f;
}
/* A store word of such a function whole: the steps, the store of register
   rt (bits 8-12 of regs) at register rs (bits 0-4) plus off, of the width
   in bits 16-18, and the count. */
__attribute__((noinline, unused)) FX_OPT FX_FLAT static FxWord fx_store_n(CPUState* c, uint32_t pc, FxWord fw, uint32_t m,
                                                                  uint32_t regs, int32_t off) {
    FxWord* const f = &fw;
    fx_word_in(c, pc, f, m, 32);
    const uint32_t a = c->gpr[regs & 31u] + (uint32_t)off, v = c->gpr[(regs >> 8) & 31u], w = regs >> 16;
    *LASTSTORE = pc;
    uint8_t* p = fx_ram_store(f, a);
    if (LIKELY(p != 0)) {
        if (w == 4) memcpy(p, &v, 4);
        else if (w == 2) memcpy(p, &v, 2);
        else memcpy(p, &v, 1);
    } else {
        if (w == 4) c->write_word(a, v);
        else if (w == 2) c->write_half(a, v);
        else c->write_byte(a, v);
        fx_store_done(c, a, f);
    }
    ++*INSNS;
    return fw;
}
/* A load word of such a function whole: the fetch step, the load of
   opcode op (bits 16-21 of regs) into rt (bits 8-12) from rs (bits 0-4)
   plus off, its value extended and pending, and the count. */
__attribute__((noinline, unused)) FX_OPT FX_FLAT static FxWord fx_load_n(CPUState* c, uint32_t pc, FxWord fw, uint32_t regs,
                                                                 int32_t off) {
    FxWord* const f = &fw;
    fx_pre(c, pc, f);
    const uint32_t rs = regs & 31u, rt = (regs >> 8) & 31u;
    const uint32_t a = c->gpr[rs] + (uint32_t)off;
    uint32_t v;
    switch (regs >> 16) {
    case 0x20: v = (uint32_t)(int32_t)(int8_t)(fx_load(c, pc, a, rs, rt, 1, f) & 0xFFu); break;
    case 0x24: v = fx_load(c, pc, a, rs, rt, 1, f) & 0xFFu; break;
    case 0x21: v = (uint32_t)(int32_t)(int16_t)(fx_load(c, pc, a, rs, rt, 2, f) & 0xFFFFu); break;
    case 0x25: v = fx_load(c, pc, a, rs, rt, 2, f) & 0xFFFFu; break;
    default: v = fx_load(c, pc, a, rs, rt, 4, f); break;
    }
    fx_pend(c, rt, v);
    ++*INSNS;
    return fw;
}

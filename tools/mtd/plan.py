"""The plan of a sweep: variants x channel values = points.

A point is one variant (the code and every decoder setting the parameter
files hold) at one channel value: for bexlo an AN value in dB (or an Eb/N0
value, converted with the variant's rate: AN = Eb/N0 + 10 log10(R)), for
tilmar a threshold P per mille.  Points are numbered variant by variant:
point = variant x (number of channel values) + value.  Run j of point i has
the global run index i x max_runs + j, from which its seeds derive
(mtd.seeds).
"""

import copy
import io
import json
import math
import os
import sys
from contextlib import redirect_stderr

from mtd import seeds
from mtd import errors, files

TOOLS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
if TOOLS not in sys.path:
    sys.path.insert(0, TOOLS)
import bexlo_params   # noqa: E402
import tilmar_params  # noqa: E402

InputError = errors.InputError

PLAN_KEYS = {
    "bexlo": {"program", "seed", "title", "base", "variants", "AN", "EbN0", "min_errors",
              "min_runs", "max_runs", "iterations", "allow_coarse_channel"},
    "tilmar": {"program", "seed", "title", "base", "variants", "P", "min_errors", "min_runs",
               "max_runs", "iterations", "channel"},
}
HINTS = {"seeds": '"min_runs" and "max_runs" give the runs of a point',
         "threshold": 'give the thresholds in the list "P"',
         "an": 'give the AN values in the list "AN"'}

# bexlo: the options of bexlo_params.py (their defaults) and the lists of
# the file, each at most 20 integers replacing the first entries.
BEXLO_OPTIONS = {"code": 1, "rti": 0, "infind": 3, "ndkdd": 1000000, "iterat": 10, "nk": 1,
                 "nr": 1, "nnmod": 2, "threshold": 8, "own_weight": 2, "lim88": 0, "kpr40": 0}
BEXLO_LISTS = ("decp", "nmst", "nwwb")
BEXLO_KEYS = set(BEXLO_OPTIONS) | {"poly"} | set(BEXLO_LISTS)
# tilmar: the sweep sets these from the seeds and the threshold.
TILMAR_OWN = ("kst", "kst1", "nnpp", "nnppmin", "nnppend", "errlim")
BEXLO_OWN = ("kst", "kst1", "AN", "an")

COARSE = 1e-5            # bexlo's channel draws in millionths
NO_LIMIT = 2 ** 31 - 1


def qfunc(x):
    return 0.5 * math.erfc(x / math.sqrt(2))


def bexlo_error_probability(an_db):
    """The model's hard-decision error probability Q(sqrt(2 Es/N0))."""
    return qfunc(math.sqrt(2 * 10 ** (an_db / 10)))


def is_int(v):
    return isinstance(v, int) and not isinstance(v, bool)


def is_number(v):
    return (is_int(v) or isinstance(v, float)) and math.isfinite(v)


def need_int(key, value, lo, hi=None):
    if not is_int(value) or value < lo or (hi is not None and value > hi):
        raise InputError('"%s" must be an integer in %d..%s, not %s'
                         % (key, lo, hi if hi is not None else "", json.dumps(value)))
    return value


def number_list(key, value, lo, hi, integers=False):
    if not isinstance(value, list) or not value:
        raise InputError('"%s" must be a non-empty list of numbers, not %s'
                         % (key, json.dumps(value)))
    for n, v in enumerate(value):
        ok = is_int(v) if integers else is_number(v)
        if not ok or not lo <= v <= hi:
            raise InputError('"%s"[%d] must be %s in %g..%g, not %s' % (
                key, n, "an integer" if integers else "a number", lo, hi, json.dumps(v)))
    if len(set(value)) != len(value):
        raise InputError('"%s" lists a value twice' % key)
    return list(value)


class Variant:
    """One variant of the plan: its label and its whole set-up."""

    def __init__(self, label, setup, rate, iterations, ndkdd, nk):
        self.label, self.setup, self.rate = label, setup, rate
        self.iterations, self.ndkdd, self.nk = iterations, ndkdd, nk


class Point:
    def __init__(self, index, variant, vindex, x, an=None, ebn0=None, P=None):
        self.index, self.variant, self.vindex = index, variant, vindex
        self.x, self.an, self.ebn0, self.P = x, an, ebn0, P


class Plan:
    def __init__(self, path, raw=None):
        self.path = path
        if raw is None:
            raw = files.load_json_strict(path, "the plan")
        if not isinstance(raw, dict):
            raise InputError("the plan must be a JSON object")
        self.raw = raw
        program = raw.get("program")
        if program not in PLAN_KEYS:
            raise InputError('"program" must be "bexlo" or "tilmar", not %s'
                             % json.dumps(program))
        self.program = program
        for key in raw:
            if key not in PLAN_KEYS[program]:
                hint = HINTS.get(key)
                raise InputError('unknown key "%s" (%s)' % (
                    key, hint or "valid keys: " + ", ".join(sorted(PLAN_KEYS[program]))))
        self.seed = need_int("seed", raw.get("seed", 1), 0, 10 ** 18)
        self.title = raw.get("title")
        if self.title is not None and not isinstance(self.title, str):
            raise InputError('"title" must be a string')
        self.min_errors = need_int("min_errors", raw.get("min_errors", 100), 0)
        self.min_runs = need_int("min_runs", raw.get("min_runs", 10), 1)
        self.max_runs = need_int("max_runs", raw.get("max_runs", 100), 1)
        if self.max_runs < self.min_runs:
            raise InputError('"max_runs" (%d) is below "min_runs" (%d)'
                             % (self.max_runs, self.min_runs))
        base = raw.get("base", {})
        if isinstance(base, str):
            base = self.load_base(base)
            self.base_from_file = True
        elif isinstance(base, dict):
            self.base_from_file = False
        else:
            raise InputError('"base" must be an object or the name of a JSON file')
        self.base = base
        variants = raw.get("variants", [{"label": self.title or "base"}])
        if not isinstance(variants, list) or not variants:
            raise InputError('"variants" must be a non-empty list of objects')
        labels = []
        for n, v in enumerate(variants):
            if not isinstance(v, dict):
                raise InputError('"variants"[%d] must be an object, not %s' % (n, json.dumps(v)))
            label = v.get("label")
            if not isinstance(label, str) or not label.strip():
                raise InputError('"variants"[%d] needs a "label" (a non-empty string)' % n)
            if label in labels:
                raise InputError('"variants"[%d]: the label "%s" is used twice' % (n, label))
            labels.append(label)
        self.variant_objects = variants
        if program == "bexlo":
            self.init_bexlo(raw)
        else:
            self.init_tilmar(raw)
        self.iterations = self.read_iterations(raw.get("iterations", [1, "last"]))
        self.points = []
        for v, variant in enumerate(self.variants):
            for x, value in enumerate(self.xs):
                self.points.append(self.make_point(len(self.points), variant, v, value))
        self.runs = len(self.points) * self.max_runs
        try:
            self.seeds = seeds.Seeds(self.seed, self.runs, self.kst1_up, self.kst1_down)
        except seeds.SeedSpaceError as e:
            raise InputError("%s (%d points x max_runs %d)" % (e, len(self.points), self.max_runs))

    # ---------------------------------------------------------- common

    def load_base(self, name):
        path = name if os.path.isabs(name) else os.path.join(
            os.path.dirname(os.path.abspath(self.path or ".")), name)
        base = files.load_json_strict(path, "the base")
        if not isinstance(base, dict):
            raise InputError("%s: the base must be a JSON object" % path)
        if self.program == "bexlo":
            # A tuning's best.json: its "base" options and its lists.
            if base.get("program") == "bexlo":
                out = dict(base.get("base", {}))
                for key in ("nmst", "nwwb", "decp"):
                    if key in base:
                        out[key] = base[key]
                return out
            return base
        if "params" in base and isinstance(base["params"], dict):
            base = copy.deepcopy(base)
            for key in TILMAR_OWN:
                base["params"].pop(key, None)
        return base

    def read_iterations(self, value):
        last = min(v.iterations for v in self.variants)
        if not isinstance(value, list) or not value:
            raise InputError('"iterations" must be a non-empty list of iteration numbers '
                             'or "last"')
        out = []
        for n, it in enumerate(value):
            if it == "last":
                out.append("last")
            elif is_int(it) and 1 <= it <= last:
                out.append(it)
            else:
                raise InputError('"iterations"[%d] must be "last" or an integer in 1..%d, '
                                 'not %s' % (n, last, json.dumps(it)))
        return out

    def iterations_of(self, variant):
        return sorted({variant.iterations if it == "last" else it for it in self.iterations})

    def merged(self, n):
        """The base with variant n's keys over it ("params" merged entry by
        entry), and the keys the plan gave itself (for the refusals)."""
        desc = copy.deepcopy(self.base)
        given = set() if self.base_from_file else set(self.base)
        given_params = set() if self.base_from_file else set(self.base.get("params", {})
                                                              if isinstance(self.base.get("params"), dict) else {})
        for key, value in self.variant_objects[n].items():
            if key == "label":
                continue
            given.add(key)
            if key == "params" and isinstance(value, dict) and isinstance(desc.get("params"), dict):
                desc["params"].update(copy.deepcopy(value))
                given_params |= set(value)
            else:
                desc[key] = copy.deepcopy(value)
                if key == "params" and isinstance(value, dict):
                    given_params |= set(value)
        return desc, given, given_params

    def where(self, n):
        return '"variants"[%d] ("%s")' % (n, self.variant_objects[n]["label"])

    # ---------------------------------------------------------- bexlo

    def init_bexlo(self, raw):
        if ("AN" in raw) == ("EbN0" in raw):
            raise InputError('give the channel values in exactly one of the lists "AN" and '
                             '"EbN0" (dB)')
        self.x_name = "AN_dB" if "AN" in raw else "EbN0_dB"
        key = "AN" if "AN" in raw else "EbN0"
        self.xs = [float(v) for v in number_list(key, raw[key], -1000, 1000)]
        self.channel = "gaussian"
        coarse = raw.get("allow_coarse_channel", False)
        if not isinstance(coarse, bool):
            raise InputError('"allow_coarse_channel" must be true or false')
        self.allow_coarse = coarse
        self.kst1_up = self.kst1_down = 0
        self.variants = [self.bexlo_variant(n) for n in range(len(self.variant_objects))]

    def bexlo_variant(self, n):
        desc, given, _ = self.merged(n)
        where = self.where(n)
        for key in desc:
            if key in BEXLO_OWN:
                raise InputError('%s: "%s" is set by the sweep (%s)' % (
                    where, key, "from the seed" if key.startswith("kst")
                    else 'from the lists "AN" or "EbN0"'))
            if key not in BEXLO_KEYS:
                raise InputError('%s: unknown key "%s" (valid keys: %s)'
                                 % (where, key, ", ".join(sorted(BEXLO_KEYS))))
        opts = dict(BEXLO_OPTIONS)
        for key, value in desc.items():
            if key in BEXLO_OPTIONS:
                if not is_int(value):
                    raise InputError('%s: "%s" must be an integer, not %s'
                                     % (where, key, json.dumps(value)))
                opts[key] = value
        polys = desc.get("poly", [[0, 0] + bexlo_params.DEFAULT_TAPS])
        if not isinstance(polys, list) or not all(
                isinstance(p, list) and len(p) >= 2 and all(is_int(v) for v in p) for p in polys):
            raise InputError('%s: "poly" must be a list of [I, R, D1, D2, ...] lists of integers'
                             % where)
        lists = {}
        for key in BEXLO_LISTS:
            if key in desc:
                v = desc[key]
                if not isinstance(v, list) or len(v) > bexlo_params.LIST_LEN or \
                        not all(is_int(x) and x >= 0 for x in v):
                    raise InputError('%s: "%s" must be a list of at most %d integers 0 or more'
                                     % (where, key, bexlo_params.LIST_LEN))
                lists[key] = v
        args = type("Args", (), {})()
        for key, value in opts.items():
            setattr(args, key, value)
        args.poly, args.kst, args.kst1, args.an = polys, 1, 1, 0.0
        err = io.StringIO()
        try:
            with redirect_stderr(err):
                bexlo_params.build(args)
        except SystemExit:
            raise InputError("%s: %s" % (where, err.getvalue().strip().replace(
                "bexlo_params.py: ", "")))
        if hasattr(bexlo_params, "check_description"):
            try:
                bexlo_params.check_description(dict(opts, **lists))
            except ValueError as e:
                raise InputError("%s: %s" % (where, e))
        if opts["iterat"] < 1:
            raise InputError('%s: "iterat" must be 1 or more for a curve' % where)
        setup = {"options": opts, "poly": polys, "lists": lists}
        rate = opts["nk"] / (opts["nk"] + opts["nr"])
        return Variant(self.variant_objects[n]["label"], setup, rate, opts["iterat"],
                       opts["ndkdd"], opts["nk"])

    # ---------------------------------------------------------- tilmar

    def init_tilmar(self, raw):
        if "P" not in raw:
            raise InputError('the key "P" is missing (the thresholds, per mille, 1..260)')
        self.x_name = "P_permille"
        self.xs = number_list("P", raw["P"], 1, 260, integers=True)
        channel = raw.get("channel", "default")
        if channel not in ("default", "symmetric"):
            raise InputError('"channel" must be "default" or "symmetric", not %s'
                             % json.dumps(channel))
        self.channel = channel
        self.variants = [self.tilmar_variant(n) for n in range(len(self.variant_objects))]
        # kst1 grows by vartotssc before each of a run's (at most two) passes.
        growth = [2 * v.setup["params"].get("vartotssc", 1) for v in self.variants]
        self.kst1_up = max([g for g in growth if g > 0] + [0])
        self.kst1_down = max([-g for g in growth if g < 0] + [0])

    def tilmar_variant(self, n):
        desc, given, given_params = self.merged(n)
        where = self.where(n)
        for key in TILMAR_OWN:
            if key in given_params or key in given:
                raise InputError('%s: "%s" is set by the sweep (%s)' % (
                    where, key, "from the seed" if key.startswith("kst")
                    else 'from the thresholds "P"'))
        params = desc.setdefault("params", {})
        if not isinstance(params, dict):
            raise InputError('%s: "params" must be an object' % where)
        for key in TILMAR_OWN:
            params.pop(key, None)
        try:
            m = tilmar_params.build(dict(desc, params=dict(params, kst=1, kst1=1)))
            tilmar_params.write_main(m)
            fault = tilmar_params.orthogonality_fault(m["nk"], m["nr"], m["taps"])
        except (tilmar_params.DescriptionError, ValueError, TypeError, AttributeError,
                IndexError, KeyError) as e:
            raise InputError("%s: the description is refused: %s" % (where, e))
        if fault:
            raise InputError("%s: the taps are not self-orthogonal: %s" % (where, fault))
        if hasattr(tilmar_params, "check_description"):
            try:
                tilmar_params.check_description(desc)
            except ValueError as e:
                raise InputError("%s: %s" % (where, e))
        p = m["params"]
        for key in ("ndkdd", "itert", "NQ", "nabc", "vartotssc"):
            if not is_int(p[key]):
                raise InputError('%s: "params.%s" must be an integer' % (where, key))
        if p["ndkdd"] < 1:
            raise InputError('%s: "params.ndkdd" must be 1 or more' % where)
        if not 1 <= p["itert"] <= 97:
            raise InputError('%s: "params.itert" must be in 1..97' % where)
        last = m["decp"][p["itert"] - 1]
        if p["ndkdd"] <= last:
            raise InputError('%s: "params.ndkdd" (%d) must exceed the decision delay of the last '
                             'iteration (%d), or no symbol is decided' % (where, p["ndkdd"], last))
        if abs(p["vartotssc"]) > 2 ** 19:
            raise InputError('%s: "params.vartotssc" must be in -%d..%d (kst1 grows by it in '
                             'every pass)' % (where, 2 ** 19, 2 ** 19))
        desc["params"] = params
        setup = {"description": desc, "params": {k: p[k] for k in ("ndkdd", "itert", "NQ",
                                                                     "nabc", "vartotssc")}}
        rate = m["nk"] / (m["nk"] + m["nr"])
        return Variant(self.variant_objects[n]["label"], setup, rate, p["itert"], p["ndkdd"],
                       m["nk"])

    # ---------------------------------------------------------- points

    def make_point(self, index, variant, vindex, value):
        if self.program == "tilmar":
            return Point(index, variant, vindex, value, P=value)
        shift = 10 * math.log10(variant.rate)
        if self.x_name == "AN_dB":
            an, ebn0 = value, value - shift
        else:
            an, ebn0 = value + shift, value
        if not -1000 <= an <= 1000:
            raise InputError("%s at Eb/N0 %g dB: AN %g dB is outside -1000..1000"
                             % (self.where(vindex), value, an))
        p = bexlo_error_probability(an)
        if p < COARSE and not self.allow_coarse:
            real = (math.floor(1e6 * p) + 1) / 1e6
            raise InputError(
                '%s at %s %g dB: the channel error probability Q(sqrt(2 Es/N0)) = %.3g at AN '
                '%.4g dB is below %g; bexlo draws the channel in millionths, so the run would '
                'see %.3g ((floor(10^6 p) + 1) / 10^6) ("allow_coarse_channel": true runs it '
                'anyway)' % (self.where(vindex), "AN" if self.x_name == "AN_dB" else "Eb/N0",
                             value, p, an, COARSE, real))
        return Point(index, variant, vindex, value, an=an, ebn0=ebn0)

    def run_index(self, i, j):
        return i * self.max_runs + j

    def label(self, i):
        pt = self.points[i]
        if self.program == "tilmar":
            return "%s, P=%d" % (pt.variant.label, pt.P)
        if self.x_name == "EbN0_dB":
            return "%s, Eb/N0=%g dB" % (pt.variant.label, pt.ebn0)
        return "%s, AN=%g dB" % (pt.variant.label, pt.an)


# ---------------------------------------------------------------- channels

def tilmar_change(P, nq, channel, nabc):
    """(information, check) change probabilities of tilmar's channel at the
    threshold P per mille."""
    if channel == "symmetric":
        return P / 1000, (P / 1000 if nabc != 0 else 0.0)
    info = min(max(P, 0), 1024) / 1024
    if nabc == 0:
        return info, 0.0      # check events only above 988 per mille
    q = min(max(P, 0), 1000)
    m = min(nq, 8)
    check = (q - math.ceil(q / m) * m / nq) / 1000
    return info, check


"""Model-based random runs: for each gauge, seeded random host-valid step
sequences run through the bench, every trace line compared with the gauge's
reference model (gauge_models.py).  A failure names the seed and prints the
shortest sequence that still shows it.

WEXA_MODEL_SEEDS (default 4) seeds of WEXA_MODEL_STEPS (default 2500) steps
each, per gauge; WEXA_MODEL_SEED picks the first seed (default 1)."""
import os
import random

import pytest

import gauge_models
from bench import BENCH, module

SEEDS = int(os.environ.get("WEXA_MODEL_SEEDS", "4"))
STEPS = int(os.environ.get("WEXA_MODEL_STEPS", "2500"))
FIRST_SEED = int(os.environ.get("WEXA_MODEL_SEED", "1"))

CASES = [(name, seed) for name in gauge_models.MODELS for seed in range(FIRST_SEED, FIRST_SEED + SEEDS)]


@pytest.mark.parametrize("gauge,seed", CASES, ids=[f"{g}-seed{s}" for g, s in CASES])
def test_random_steps_match_the_model(gauge, seed):
    model_class = gauge_models.MODELS[gauge]
    path = module(gauge)
    layout = gauge_models.Layout(BENCH, path)
    steps = gauge_models.random_steps(model_class, random.Random(seed), STEPS)
    assert gauge_models.host_valid(steps)
    problem = gauge_models.check(BENCH, path, model_class, layout, steps)
    if problem is None:
        print(f"{gauge} seed {seed}: {len(steps)} steps match the model")
        return
    shortest = gauge_models.shrink(
        steps, lambda s: gauge_models.check(BENCH, path, model_class, layout, s) is not None)
    pytest.fail(f"{gauge}, seed {seed}: {problem}\n"
                f"shortest failing sequence ({len(shortest)} of {len(steps)} steps):\n  "
                + "\n  ".join(shortest) + "\n"
                + f"there: {gauge_models.check(BENCH, path, model_class, layout, shortest)}")

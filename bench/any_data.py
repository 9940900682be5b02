"""Writes scikit-learn's breast_cancer and digits (even against odd) as
svmlight files with the features as they come and labels +1/-1, for
bench/any_bench.sh: python3 bench/any_data.py OUT_DIR."""
import os
import sys

from sklearn.datasets import load_breast_cancer, load_digits


def write(path, x, y):
    with open(path, "w") as f:
        for row, label in zip(x, y):
            pairs = " ".join("%d:%.17g" % (j + 1, v)
                             for j, v in enumerate(row) if v != 0)
            f.write("%s %s\n" % ("+1" if label > 0 else "-1", pairs))


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    cancer = load_breast_cancer()
    write(os.path.join(out, "breast_cancer"), cancer.data,
          [1 if t == 1 else -1 for t in cancer.target])
    digits = load_digits()
    write(os.path.join(out, "digits"), digits.data,
          [1 if t % 2 == 0 else -1 for t in digits.target])


if __name__ == "__main__":
    main()

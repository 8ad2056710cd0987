"""How the stand-ins name a Spark column: the one way, shared by every
stand-in that builds a Spark query, as the library names one (backquoted, each
backquote in the name doubled), so that a dot, a blank, a backquote or "*" in
a name is taken literally rather than as a struct's field, syntax or every
column. pyspark is imported on use, so importing this module does not need
Spark."""


def spark_col(name):
    """pyspark.sql.functions.col for the column named exactly `name`; a name
    that is no text is a TypeError."""
    from pyspark.sql import functions as F

    if not isinstance(name, str):
        raise TypeError("Column name must be a string, not {}.".format(type(name).__name__))
    return F.col("`" + name.replace("`", "``") + "`")

// The process-wide cache of the Python objects the native layer uses: every
// module and attribute it reaches is named once here, as a typed member that
// is loaded on first use and then kept for the whole process.
//
//   py::handle frame_cls = zh::imports().pandas.DataFrame();
//   zh::imports().pandas();              // the module itself (imported here)
//
// A module is imported through zh::import and an attribute read from it, so a
// failure is told as for those: an ImportError naming this extension module,
// the missing module and the extra that installs it (module_globals.hpp). A
// failed load is tried again on the next use. Nothing is released: the
// objects stay valid past the interpreter's finalisation, when destructors of
// static objects would otherwise release references too late.
//
// What a caller or a test may replace (a module global of our own modules,
// a platform helper looked up at each call) is not cached: read it at call
// time (`zh::own_global`, `zh::imports().<module>().attr(name)`).
//
// Each extension module links its own copy of these helpers, so the cache and
// the module's own objects (own_module) are per extension module.
#pragma once

#include <pybind11/pybind11.h>

namespace zh {

namespace py = pybind11;

// One entry of the cache: a module, imported by its dotted path, or an
// attribute of its parent entry (a module or another attribute).
class ImportCacheItem {
public:
    // A module entry.
    explicit ImportCacheItem(const char *module_path) : name_(module_path) {}
    // An attribute `name` of `parent`.
    ImportCacheItem(const char *name, ImportCacheItem *parent) : name_(name), parent_(parent) {}
    // Copying is deleted because every attribute entry keeps a raw pointer to its parent entry. A
    // copied module struct would hold children that still point at the original, and two entries
    // would both claim the one reference in object_. With the copy constructor declared, no move
    // constructor is generated either, so the structs below can only be built in place, as members
    // of ImportCache.
    ImportCacheItem(const ImportCacheItem &) = delete;
    // Assignment is deleted for the same reason. It would overwrite name_ and parent_ under
    // children that already point at this entry, and it would drop or duplicate the owned
    // reference.
    ImportCacheItem &operator=(const ImportCacheItem &) = delete;

    // The object, loaded on first use.
    py::handle operator()() { return object_ ? py::handle(object_) : load(); }
    // The object, or a null handle when its module or the attribute does not
    // exist (ImportError, AttributeError); an absence is kept as well.
    py::handle if_present();
    // The module path or the attribute name.
    const char *name() const { return name_; }

private:
    // Called only while object_ is null, by operator() and by if_present. A module entry is
    // imported by its dotted path. An attribute entry first resolves its parent through the
    // parent's operator(), so reaching inspect.Parameter.KEYWORD_ONLY loads inspect, then
    // Parameter, then the constant. On failure it throws and stores nothing, so the next call
    // tries again.
    py::handle load();

    // Held as a pointer, not copied, so it must outlive the entry; the string literals and kPath
    // constants passed below do. The same string is the path given to import for a module entry
    // and the name given to attr for an attribute entry.
    const char *name_;
    // Null marks a module entry. Otherwise it is the struct that declared this member (it passed
    // `this`), so the parent lives exactly as long as its children and is loaded first.
    ImportCacheItem *parent_ = nullptr;
    // Null until the first successful load. It then holds one strong reference, released from the
    // loaded object and never decremented, so handles returned by operator() stay valid for the
    // process.
    PyObject *object_ = nullptr;  // owned, never released
    // Set only by if_present after an ImportError or AttributeError, so later if_present calls
    // return a null handle without trying again. operator() ignores the flag and still calls
    // load(); if that succeeds, object_ is checked first in if_present and wins over the flag.
    bool absent_ = false;
};

namespace import_cache {

// Each module struct below follows one pattern. kPath is passed to the base as a module entry, and
// each member is an attribute entry built with `this` as its parent. So
// `imports().abc.abstractmethod()` imports abc on first use and then reads abstractmethod from it.
struct AbcModule : ImportCacheItem {
    // A constexpr pointer to a literal, so the path has static storage and name_ may keep it
    // without copying.
    static constexpr const char *kPath = "abc";
    AbcModule() : ImportCacheItem(kPath) {}
    ImportCacheItem abstractmethod{"abstractmethod", this};
};

// The struct itself, called as `imports().atexit()`, is the module; `register_` is the function
// read from it.
struct AtexitModule : ImportCacheItem {
    static constexpr const char *kPath = "atexit";
    AtexitModule() : ImportCacheItem(kPath) {}
    // The trailing underscore exists only because register is a C++ keyword; the string carries
    // the Python name that is looked up.
    ImportCacheItem register_{"register", this};
};

// The module is imported only when literal_eval or the module itself is first reached.
struct AstModule : ImportCacheItem {
    static constexpr const char *kPath = "ast";
    AstModule() : ImportCacheItem(kPath) {}
    ImportCacheItem literal_eval{"literal_eval", this};
};

// Builtins such as int and sorted are reached through the builtins module like any other
// attribute, so a missing one would be reported as a missing name of builtins.
struct BuiltinsModule : ImportCacheItem {
    static constexpr const char *kPath = "builtins";
    BuiltinsModule() : ImportCacheItem(kPath) {}
    // bool_, float_ and int_ take the suffix because bool, float and int are C++ keywords; the
    // names looked up stay plain.
    ImportCacheItem bool_{"bool", this};
    ImportCacheItem float_{"float", this};
    ImportCacheItem int_{"int", this};
    ImportCacheItem list{"list", this};
    ImportCacheItem max{"max", this};
    ImportCacheItem min{"min", this};
    ImportCacheItem object{"object", this};
    ImportCacheItem open{"open", this};
    ImportCacheItem property{"property", this};
    ImportCacheItem range{"range", this};
    ImportCacheItem set{"set", this};
    ImportCacheItem sorted{"sorted", this};
    ImportCacheItem sum{"sum", this};
    ImportCacheItem zip{"zip", this};
};

// Counter and OrderedDict are cached as the class objects themselves; instances made from them are
// never cached.
struct CollectionsModule : ImportCacheItem {
    static constexpr const char *kPath = "collections";
    CollectionsModule() : ImportCacheItem(kPath) {}
    ImportCacheItem Counter{"Counter", this};
    ImportCacheItem OrderedDict{"OrderedDict", this};
};

// Imported by its full dotted path as its own entry, independent of CollectionsModule. Each of the
// two holds its own reference.
struct CollectionsAbcModule : ImportCacheItem {
    static constexpr const char *kPath = "collections.abc";
    CollectionsAbcModule() : ImportCacheItem(kPath) {}
    ImportCacheItem Mapping{"Mapping", this};
};

// Exception classes such as CancelledError are cached like any other attribute; the handle is the
// class object read on first use.
struct ConcurrentFuturesModule : ImportCacheItem {
    static constexpr const char *kPath = "concurrent.futures";
    ConcurrentFuturesModule() : ImportCacheItem(kPath) {}
    ImportCacheItem CancelledError{"CancelledError", this};
    ImportCacheItem ThreadPoolExecutor{"ThreadPoolExecutor", this};
    ImportCacheItem wait{"wait", this};
};

struct CopyModule : ImportCacheItem {
    static constexpr const char *kPath = "copy";
    CopyModule() : ImportCacheItem(kPath) {}
    ImportCacheItem copy{"copy", this};
    ImportCacheItem deepcopy{"deepcopy", this};
};

// The member datetime is the class datetime.datetime; the struct itself, through operator(), is
// the module of the same name.
struct DatetimeModule : ImportCacheItem {
    static constexpr const char *kPath = "datetime";
    DatetimeModule() : ImportCacheItem(kPath) {}
    ImportCacheItem date{"date", this};
    ImportCacheItem datetime{"datetime", this};
    ImportCacheItem timezone{"timezone", this};
};

// The ROUND_* entries are values, not callables. load() keeps the first object read, so these stay
// fixed for the process.
struct DecimalModule : ImportCacheItem {
    static constexpr const char *kPath = "decimal";
    DecimalModule() : ImportCacheItem(kPath) {}
    ImportCacheItem Context{"Context", this};
    ImportCacheItem Decimal{"Decimal", this};
    ImportCacheItem ROUND_CEILING{"ROUND_CEILING", this};
    ImportCacheItem ROUND_FLOOR{"ROUND_FLOOR", this};
    ImportCacheItem ROUND_HALF_EVEN{"ROUND_HALF_EVEN", this};
};

struct EnumModule : ImportCacheItem {
    static constexpr const char *kPath = "enum";
    EnumModule() : ImportCacheItem(kPath) {}
    ImportCacheItem Enum{"Enum", this};
};

// An attribute with attributes of its own. It is built with the inspect entry as parent, and its
// members take `this`. A missing constant here fails as a plain AttributeError, because load()
// only turns a miss into an ImportError naming both when the parent is a module entry.
struct InspectParameter : ImportCacheItem {
    // Takes its parent at construction instead of a kPath, and has no default constructor, so it
    // can only be a member that passes its owner's `this`.
    explicit InspectParameter(ImportCacheItem *parent) : ImportCacheItem("Parameter", parent) {}
    ImportCacheItem POSITIONAL_ONLY{"POSITIONAL_ONLY", this};
    ImportCacheItem POSITIONAL_OR_KEYWORD{"POSITIONAL_OR_KEYWORD", this};
    ImportCacheItem VAR_POSITIONAL{"VAR_POSITIONAL", this};
    ImportCacheItem KEYWORD_ONLY{"KEYWORD_ONLY", this};
    ImportCacheItem VAR_KEYWORD{"VAR_KEYWORD", this};
};
// Parameter is a nested struct rather than a plain entry, so its constants are reachable as cached
// entries. signature and Signature differ only by case and are separate entries: the function and
// the class.
struct InspectModule : ImportCacheItem {
    static constexpr const char *kPath = "inspect";
    InspectModule() : ImportCacheItem(kPath) {}
    ImportCacheItem signature{"signature", this};
    // {this} hands the module entry to InspectParameter's constructor. Only the pointer is stored
    // at construction, so declaration order among the members does not matter.
    InspectParameter Parameter{this};
    ImportCacheItem Signature{"Signature", this};
};

struct IoModule : ImportCacheItem {
    static constexpr const char *kPath = "io";
    IoModule() : ImportCacheItem(kPath) {}
    ImportCacheItem BytesIO{"BytesIO", this};
};

// Has no attribute entries. The module comes from operator(), and anything from it is read with
// .attr() on that handle at each use.
struct ItertoolsModule : ImportCacheItem {
    static constexpr const char *kPath = "itertools";
    ItertoolsModule() : ImportCacheItem(kPath) {}
};

struct JsonModule : ImportCacheItem {
    static constexpr const char *kPath = "json";
    JsonModule() : ImportCacheItem(kPath) {}
    ImportCacheItem dumps{"dumps", this};
    ImportCacheItem loads{"loads", this};
};

// DEBUG is a level value cached once. getLogger is the function; the loggers it returns are not
// cached here.
struct LoggingModule : ImportCacheItem {
    static constexpr const char *kPath = "logging";
    LoggingModule() : ImportCacheItem(kPath) {}
    ImportCacheItem DEBUG{"DEBUG", this};
    ImportCacheItem getLogger{"getLogger", this};
};

struct MathModule : ImportCacheItem {
    static constexpr const char *kPath = "math";
    MathModule() : ImportCacheItem(kPath) {}
    ImportCacheItem ceil{"ceil", this};
    ImportCacheItem floor{"floor", this};
    ImportCacheItem frombuffer{"frombuffer", this};
};

// Fraction is the class; it is loaded only when first reached, like every entry.
struct FractionsModule : ImportCacheItem {
    static constexpr const char *kPath = "fractions";
    FractionsModule() : ImportCacheItem(kPath) {}
    ImportCacheItem Fraction{"Fraction", this};
};

struct NumbersModule : ImportCacheItem {
    static constexpr const char *kPath = "numbers";
    NumbersModule() : ImportCacheItem(kPath) {}
    ImportCacheItem Real{"Real", this};
};

struct OperatorModule : ImportCacheItem {
    static constexpr const char *kPath = "operator";
    OperatorModule() : ImportCacheItem(kPath) {}
    ImportCacheItem attrgetter{"attrgetter", this};
    ImportCacheItem itemgetter{"itemgetter", this};
};

// register_at_fork exists only on some platforms. if_present() turns its absence into a null
// handle and remembers that, while operator() would raise the ImportError that names os and the
// attribute.
struct OsModule : ImportCacheItem {
    static constexpr const char *kPath = "os";
    OsModule() : ImportCacheItem(kPath) {}
    ImportCacheItem fsync{"fsync", this};
    ImportCacheItem makedirs{"makedirs", this};
    ImportCacheItem register_at_fork{"register_at_fork", this};
    ImportCacheItem remove{"remove", this};
    ImportCacheItem replace{"replace", this};
};

// Reached by its dotted path, so the entry holds whatever module the platform binds as os.path; no
// attributes of it are cached.
struct OsPathModule : ImportCacheItem {
    static constexpr const char *kPath = "os.path";
    OsPathModule() : ImportCacheItem(kPath) {}
};

// HIGHEST_PROTOCOL is a number kept as the first value read. The error classes and dumps/loads sit
// beside it under the one module entry.
struct PickleModule : ImportCacheItem {
    static constexpr const char *kPath = "pickle";
    PickleModule() : ImportCacheItem(kPath) {}
    ImportCacheItem HIGHEST_PROTOCOL{"HIGHEST_PROTOCOL", this};
    ImportCacheItem PickleError{"PickleError", this};
    ImportCacheItem UnpicklingError{"UnpicklingError", this};
    ImportCacheItem dumps{"dumps", this};
    ImportCacheItem loads{"loads", this};
};

// `imports().signal()` is the module and `imports().signal.signal()` the function. SIGINT is
// cached as the value read first.
struct SignalModule : ImportCacheItem {
    static constexpr const char *kPath = "signal";
    SignalModule() : ImportCacheItem(kPath) {}
    ImportCacheItem SIGINT{"SIGINT", this};
    ImportCacheItem getsignal{"getsignal", this};
    ImportCacheItem signal{"signal", this};
};

// StatisticsError is cached as the class raised by mean and stdev, so it can be matched without
// reading the module again.
struct StatisticsModule : ImportCacheItem {
    static constexpr const char *kPath = "statistics";
    StatisticsModule() : ImportCacheItem(kPath) {}
    ImportCacheItem StatisticsError{"StatisticsError", this};
    ImportCacheItem mean{"mean", this};
    ImportCacheItem stdev{"stdev", this};
};

// No attribute entries. Anything from sys is read from the module handle at the time it is needed.
struct SysModule : ImportCacheItem {
    static constexpr const char *kPath = "sys";
    SysModule() : ImportCacheItem(kPath) {}
};

// open here is tarfile.open, an entry separate from builtins.open.
struct TarfileModule : ImportCacheItem {
    static constexpr const char *kPath = "tarfile";
    TarfileModule() : ImportCacheItem(kPath) {}
    ImportCacheItem TarError{"TarError", this};
    ImportCacheItem TarInfo{"TarInfo", this};
    ImportCacheItem open{"open", this};
};

// RLock is the factory read from threading. current_thread and main_thread are functions; the
// thread objects they return are not cached.
struct ThreadingModule : ImportCacheItem {
    static constexpr const char *kPath = "threading";
    ThreadingModule() : ImportCacheItem(kPath) {}
    ImportCacheItem RLock{"RLock", this};
    ImportCacheItem current_thread{"current_thread", this};
    ImportCacheItem main_thread{"main_thread", this};
};

// The member time is the function time.time; `imports().time()` alone is the module.
struct TimeModule : ImportCacheItem {
    static constexpr const char *kPath = "time";
    TimeModule() : ImportCacheItem(kPath) {}
    ImportCacheItem time{"time", this};
};

// Only the module is cached; names from it are read with .attr().
struct TypingModule : ImportCacheItem {
    static constexpr const char *kPath = "typing";
    TypingModule() : ImportCacheItem(kPath) {}
};

struct UuidModule : ImportCacheItem {
    static constexpr const char *kPath = "uuid";
    UuidModule() : ImportCacheItem(kPath) {}
    ImportCacheItem uuid4{"uuid4", this};
};

// catch_warnings, simplefilter and warn are the module's functions, cached once each.
struct WarningsModule : ImportCacheItem {
    static constexpr const char *kPath = "warnings";
    WarningsModule() : ImportCacheItem(kPath) {}
    ImportCacheItem catch_warnings{"catch_warnings", this};
    ImportCacheItem simplefilter{"simplefilter", this};
    ImportCacheItem warn{"warn", this};
};

// The library's own warning category (python/warnings.hpp).
struct ZhWarningsModule : ImportCacheItem {
    // This library's own package is reached like any third-party one. If it cannot be imported,
    // the error is whatever zh::import reports, and the import is tried again on the next use.
    static constexpr const char *kPath = "zerin_halvo_utils.warnings";
    ZhWarningsModule() : ImportCacheItem(kPath) {}
    ImportCacheItem ZerinHalvoWarning{"ZerinHalvoWarning", this};
};

// Only the module itself; everything else from cvxpy is read with .attr() at each use.
struct CvxpyModule : ImportCacheItem {
    static constexpr const char *kPath = "cvxpy";
    CvxpyModule() : ImportCacheItem(kPath) {}
};

// Where cvxpy keeps the flag of its DPP scope (`_dpp_scope_active`).
struct CvxpyScopesModule : ImportCacheItem {
    // No attribute entries. A cached entry keeps the first object it reads, so an entry for a flag
    // the module rebinds would keep the value read first. Such a value has to be read with .attr()
    // on this module's handle each time.
    static constexpr const char *kPath = "cvxpy.utilities.scopes";
    CvxpyScopesModule() : ImportCacheItem(kPath) {}
};

struct JenkspyModule : ImportCacheItem {
    static constexpr const char *kPath = "jenkspy";
    JenkspyModule() : ImportCacheItem(kPath) {}
};

// LimeTabularExplainer here is lime's class. FenmarshModule caches a different object under the
// same attribute name, loaded from its own module path.
struct LimeTabularModule : ImportCacheItem {
    static constexpr const char *kPath = "lime.lime_tabular";
    LimeTabularModule() : ImportCacheItem(kPath) {}
    ImportCacheItem LimeTabularExplainer{"LimeTabularExplainer", this};
};

// The trailing underscores in bool_ and object_ are numpy's own Python spellings and are looked up
// as written. delete_ is the only member where the C++ name and the Python name differ.
struct NumpyModule : ImportCacheItem {
    static constexpr const char *kPath = "numpy";
    NumpyModule() : ImportCacheItem(kPath) {}
    ImportCacheItem abs{"abs", this};
    ImportCacheItem argmax{"argmax", this};
    ImportCacheItem array{"array", this};
    ImportCacheItem asarray{"asarray", this};
    ImportCacheItem ascontiguousarray{"ascontiguousarray", this};
    ImportCacheItem bool_{"bool_", this};
    ImportCacheItem concatenate{"concatenate", this};
    ImportCacheItem count_nonzero{"count_nonzero", this};
    // delete is a C++ keyword, so the member is delete_, while the name looked up stays delete.
    ImportCacheItem delete_{"delete", this};
    ImportCacheItem dtype{"dtype", this};
    ImportCacheItem empty{"empty", this};
    ImportCacheItem equal{"equal", this};
    ImportCacheItem flatnonzero{"flatnonzero", this};
    // float16, float32 and float64 are the scalar type objects; the dtype objects made from them
    // are not cached here.
    ImportCacheItem float16{"float16", this};
    ImportCacheItem float32{"float32", this};
    ImportCacheItem float64{"float64", this};
    ImportCacheItem floating{"floating", this};
    ImportCacheItem floor{"floor", this};
    ImportCacheItem frombuffer{"frombuffer", this};
    ImportCacheItem full{"full", this};
    ImportCacheItem generic{"generic", this};
    ImportCacheItem int64{"int64", this};
    ImportCacheItem integer{"integer", this};
    ImportCacheItem isclose{"isclose", this};
    ImportCacheItem isfinite{"isfinite", this};
    ImportCacheItem isin{"isin", this};
    ImportCacheItem isnan{"isnan", this};
    ImportCacheItem linspace{"linspace", this};
    ImportCacheItem log10{"log10", this};
    ImportCacheItem max{"max", this};
    ImportCacheItem minimum{"minimum", this};
    // nan is a float value, cached as the object read first.
    ImportCacheItem nan{"nan", this};
    ImportCacheItem ndarray{"ndarray", this};
    ImportCacheItem number{"number", this};
    // This member hides ImportCacheItem's private object_ only within NumpyModule's own scope. The
    // base's load() and operator() still use their own field, so the module's cached reference and
    // this attribute entry do not interfere.
    ImportCacheItem object_{"object_", this};
    ImportCacheItem percentile{"percentile", this};
    ImportCacheItem power{"power", this};
    ImportCacheItem round{"round", this};
    ImportCacheItem searchsorted{"searchsorted", this};
    // shape here is the module function numpy.shape, not an array's attribute.
    ImportCacheItem shape{"shape", this};
    ImportCacheItem sqrt{"sqrt", this};
    ImportCacheItem unique{"unique", this};
    ImportCacheItem vstack{"vstack", this};
};

// A module entry of its own, independent of NumpyModule, even though numpy.random is also an
// attribute of numpy. Each entry holds its own reference.
struct NumpyRandomModule : ImportCacheItem {
    static constexpr const char *kPath = "numpy.random";
    NumpyRandomModule() : ImportCacheItem(kPath) {}
    ImportCacheItem seed{"seed", this};
};

// NA and NaT are singletons, so the cached handle is the very object pandas uses for them for the
// whole process.
struct PandasModule : ImportCacheItem {
    static constexpr const char *kPath = "pandas";
    PandasModule() : ImportCacheItem(kPath) {}
    ImportCacheItem BooleanDtype{"BooleanDtype", this};
    ImportCacheItem CategoricalDtype{"CategoricalDtype", this};
    ImportCacheItem DataFrame{"DataFrame", this};
    ImportCacheItem Index{"Index", this};
    ImportCacheItem NA{"NA", this};
    ImportCacheItem NaT{"NaT", this};
    ImportCacheItem RangeIndex{"RangeIndex", this};
    ImportCacheItem Series{"Series", this};
    ImportCacheItem StringDtype{"StringDtype", this};
    // pandas.array is a separate entry from numpy.array and pyarrow.array; only the struct it sits
    // in tells them apart.
    ImportCacheItem array{"array", this};
    ImportCacheItem concat{"concat", this};
    ImportCacheItem get_option{"get_option", this};
    ImportCacheItem isna{"isna", this};
    ImportCacheItem to_datetime{"to_datetime", this};
    ImportCacheItem to_numeric{"to_numeric", this};
};

// infer_dtype and is_scalar come from the public types submodule, imported by its dotted path
// rather than read from the pandas entry.
struct PandasApiTypesModule : ImportCacheItem {
    static constexpr const char *kPath = "pandas.api.types";
    PandasApiTypesModule() : ImportCacheItem(kPath) {}
    ImportCacheItem infer_dtype{"infer_dtype", this};
    ImportCacheItem is_scalar{"is_scalar", this};
};

// `types` here is pyarrow.types read as an attribute of pyarrow. PyarrowTypesModule imports the
// same path directly, so the two entries hold separate references.
struct PyarrowModule : ImportCacheItem {
    static constexpr const char *kPath = "pyarrow";
    PyarrowModule() : ImportCacheItem(kPath) {}
    ImportCacheItem Array{"Array", this};
    ImportCacheItem Buffer{"Buffer", this};
    ImportCacheItem ExtensionArray{"ExtensionArray", this};
    ImportCacheItem RecordBatch{"RecordBatch", this};
    ImportCacheItem array{"array", this};
    ImportCacheItem types{"types", this};
};

// The is_* predicates are cached once each and called with a pyarrow type object.
struct PyarrowTypesModule : ImportCacheItem {
    static constexpr const char *kPath = "pyarrow.types";
    PyarrowTypesModule() : ImportCacheItem(kPath) {}
    ImportCacheItem is_boolean{"is_boolean", this};
    ImportCacheItem is_integer{"is_integer", this};
    ImportCacheItem is_floating{"is_floating", this};
    ImportCacheItem is_string{"is_string", this};
    ImportCacheItem is_large_string{"is_large_string", this};
    ImportCacheItem is_nested{"is_nested", this};
    ImportCacheItem is_struct{"is_struct", this};
    ImportCacheItem is_map{"is_map", this};
    ImportCacheItem is_union{"is_union", this};
    ImportCacheItem is_dictionary{"is_dictionary", this};
};

struct PyarrowComputeModule : ImportCacheItem {
    static constexpr const char *kPath = "pyarrow.compute";
    PyarrowComputeModule() : ImportCacheItem(kPath) {}
    ImportCacheItem local_timestamp{"local_timestamp", this};
};

// ArrowException is cached as a class from pyarrow.lib, loaded only when first reached.
struct PyarrowLibModule : ImportCacheItem {
    static constexpr const char *kPath = "pyarrow.lib";
    PyarrowLibModule() : ImportCacheItem(kPath) {}
    ImportCacheItem ArrowException{"ArrowException", this};
};

// Py4JError and Py4JJavaError are separate entries, so each class is loaded when first used.
struct Py4jProtocolModule : ImportCacheItem {
    static constexpr const char *kPath = "py4j.protocol";
    Py4jProtocolModule() : ImportCacheItem(kPath) {}
    ImportCacheItem Py4JError{"Py4JError", this};
    ImportCacheItem Py4JJavaError{"Py4JJavaError", this};
};

struct Py4jJavaGatewayModule : ImportCacheItem {
    static constexpr const char *kPath = "py4j.java_gateway";
    Py4jJavaGatewayModule() : ImportCacheItem(kPath) {}
    ImportCacheItem JavaClass{"JavaClass", this};
};

// Importing this entry imports pyspark itself; the submodule entries below import their own dotted
// paths, independent of this one.
struct PysparkModule : ImportCacheItem {
    static constexpr const char *kPath = "pyspark";
    PysparkModule() : ImportCacheItem(kPath) {}
    ImportCacheItem SparkContext{"SparkContext", this};
    ImportCacheItem TaskContext{"TaskContext", this};
    ImportCacheItem inheritable_thread_target{"inheritable_thread_target", this};
};

struct SparkErrorsModule : ImportCacheItem {
    static constexpr const char *kPath = "pyspark.errors";
    SparkErrorsModule() : ImportCacheItem(kPath) {}
    ImportCacheItem AnalysisException{"AnalysisException", this};
};

struct SparkFeatureModule : ImportCacheItem {
    static constexpr const char *kPath = "pyspark.ml.feature";
    SparkFeatureModule() : ImportCacheItem(kPath) {}
    ImportCacheItem Bucketizer{"Bucketizer", this};
};

struct SparkParamModule : ImportCacheItem {
    static constexpr const char *kPath = "pyspark.ml.param";
    SparkParamModule() : ImportCacheItem(kPath) {}
    ImportCacheItem TypeConverters{"TypeConverters", this};
};

// col, lit and expr are module-level functions; the column objects they build are made per call
// and never cached.
struct SparkFunctionsModule : ImportCacheItem {
    static constexpr const char *kPath = "pyspark.sql.functions";
    SparkFunctionsModule() : ImportCacheItem(kPath) {}
    ImportCacheItem approx_count_distinct{"approx_count_distinct", this};
    ImportCacheItem col{"col", this};
    ImportCacheItem count{"count", this};
    ImportCacheItem expr{"expr", this};
    ImportCacheItem isnan{"isnan", this};
    ImportCacheItem lit{"lit", this};
};

// pyspark.sql.DataFrame is a different class from pandas.DataFrame; the two entries sit under
// different module structs.
struct SparkSqlModule : ImportCacheItem {
    static constexpr const char *kPath = "pyspark.sql";
    SparkSqlModule() : ImportCacheItem(kPath) {}
    ImportCacheItem DataFrame{"DataFrame", this};
};

// Like every entry, a missing attribute here is an ImportError from operator(), or a null handle
// from if_present().
struct SparkPandasTypesModule : ImportCacheItem {
    static constexpr const char *kPath = "pyspark.sql.pandas.types";
    SparkPandasTypesModule() : ImportCacheItem(kPath) {}
    ImportCacheItem _create_converter_to_pandas{"_create_converter_to_pandas", this};
};

struct SparkTypesModule : ImportCacheItem {
    static constexpr const char *kPath = "pyspark.sql.types";
    SparkTypesModule() : ImportCacheItem(kPath) {}
    ImportCacheItem FloatType{"FloatType", this};
    ImportCacheItem LongType{"LongType", this};
    ImportCacheItem NumericType{"NumericType", this};
    ImportCacheItem StringType{"StringType", this};
};

// Only dia_matrix is cached; other sparse classes are read with .attr() on the module.
struct ScipySparseModule : ImportCacheItem {
    static constexpr const char *kPath = "scipy.sparse";
    ScipySparseModule() : ImportCacheItem(kPath) {}
    ImportCacheItem dia_matrix{"dia_matrix", this};
};

// Only the package; its submodules are separate entries below, each imported by its full path.
struct SklearnModule : ImportCacheItem {
    static constexpr const char *kPath = "sklearn";
    SklearnModule() : ImportCacheItem(kPath) {}
};

struct SklearnEnsembleModule : ImportCacheItem {
    static constexpr const char *kPath = "sklearn.ensemble";
    SklearnEnsembleModule() : ImportCacheItem(kPath) {}
    ImportCacheItem GradientBoostingClassifier{"GradientBoostingClassifier", this};
};

// Like any module entry, a failed import here surfaces as the error from zh::import, or as a null
// handle through if_present(), which then stays null.
struct SklearnGbLossesModule : ImportCacheItem {
    static constexpr const char *kPath = "sklearn.ensemble._gb_losses";
    SklearnGbLossesModule() : ImportCacheItem(kPath) {}
    ImportCacheItem BinomialDeviance{"BinomialDeviance", this};
    ImportCacheItem MultinomialDeviance{"MultinomialDeviance", this};
};

struct SklearnExtmathModule : ImportCacheItem {
    static constexpr const char *kPath = "sklearn.utils.extmath";
    SklearnExtmathModule() : ImportCacheItem(kPath) {}
    ImportCacheItem safe_sparse_dot{"safe_sparse_dot", this};
};

// LinearRegression and LogisticRegression are the classes; the fitted models built from them are
// not cached.
struct SklearnLinearModelModule : ImportCacheItem {
    static constexpr const char *kPath = "sklearn.linear_model";
    SklearnLinearModelModule() : ImportCacheItem(kPath) {}
    ImportCacheItem LinearRegression{"LinearRegression", this};
    ImportCacheItem LogisticRegression{"LogisticRegression", this};
};

struct SklearnMetricsModule : ImportCacheItem {
    static constexpr const char *kPath = "sklearn.metrics";
    SklearnMetricsModule() : ImportCacheItem(kPath) {}
    ImportCacheItem accuracy_score{"accuracy_score", this};
};

struct SklearnModelSelectionModule : ImportCacheItem {
    static constexpr const char *kPath = "sklearn.model_selection";
    SklearnModelSelectionModule() : ImportCacheItem(kPath) {}
    ImportCacheItem ParameterSampler{"ParameterSampler", this};
    ImportCacheItem RandomizedSearchCV{"RandomizedSearchCV", this};
    ImportCacheItem StratifiedKFold{"StratifiedKFold", this};
    ImportCacheItem train_test_split{"train_test_split", this};
};

struct SklearnPreprocessingModule : ImportCacheItem {
    static constexpr const char *kPath = "sklearn.preprocessing";
    SklearnPreprocessingModule() : ImportCacheItem(kPath) {}
    ImportCacheItem LabelEncoder{"LabelEncoder", this};
};

// tqdm.tqdm is the class, the member that shares its module's name.
struct TqdmModule : ImportCacheItem {
    static constexpr const char *kPath = "tqdm";
    TqdmModule() : ImportCacheItem(kPath) {}
    ImportCacheItem tqdm{"tqdm", this};
};

// As with InspectParameter, an attribute whose own attributes are cached. ColumnType hangs off the
// constants module and its three members hang off ColumnType, so a missing member raises
// AttributeError rather than the ImportError that a missing module-level name gets.
struct BatchConstantsColumnType : ImportCacheItem {
    explicit BatchConstantsColumnType(ImportCacheItem *parent) : ImportCacheItem("ColumnType", parent) {}
    ImportCacheItem CATEGORICAL{"CATEGORICAL", this};
    ImportCacheItem NUMERIC_CONTINUOUS{"NUMERIC_CONTINUOUS", this};
    ImportCacheItem NUMERIC_DISCRETE{"NUMERIC_DISCRETE", this};
};
// Nested for the same reason as ColumnType; only SINGLE_COLUMN and TWO_COLUMN get entries.
struct BatchConstantsConstraintKind : ImportCacheItem {
    explicit BatchConstantsConstraintKind(ImportCacheItem *parent) : ImportCacheItem("ConstraintKind", parent) {}
    ImportCacheItem SINGLE_COLUMN{"SINGLE_COLUMN", this};
    ImportCacheItem TWO_COLUMN{"TWO_COLUMN", this};
};
// ColumnType and ConstraintKind are nested structs, while ConstraintName is a plain entry. Only
// the first two expose cached members; ConstraintName's members are read with .attr() on its
// handle.
struct BatchConstantsModule : ImportCacheItem {
    static constexpr const char *kPath = "zerin_halvo_utils.drift.batch.util.constants";
    BatchConstantsModule() : ImportCacheItem(kPath) {}
    // A module-level value cached once, so a later rebinding of it in the module is not seen
    // through this entry.
    ImportCacheItem CATEGORY_PROPORTION_THRESHOLD{"CATEGORY_PROPORTION_THRESHOLD", this};
    BatchConstantsColumnType ColumnType{this};
    BatchConstantsConstraintKind ConstraintKind{this};
    ImportCacheItem ConstraintName{"ConstraintName", this};
};

// Each helper is an attribute entry. Its module is imported on the first call to any of them, and
// every later call reuses the cached function.
struct BatchConstraintUtilsModule : ImportCacheItem {
    static constexpr const char *kPath = "zerin_halvo_utils.drift.batch.util.constraint_utils";
    BatchConstraintUtilsModule() : ImportCacheItem(kPath) {}
    ImportCacheItem check_user_override{"check_user_override", this};
    ImportCacheItem get_constraint_id{"get_constraint_id", this};
    ImportCacheItem get_limits_with_buffer{"get_limits_with_buffer", this};
    ImportCacheItem get_max_bins_for_column{"get_max_bins_for_column", this};
    ImportCacheItem get_primitive_value{"get_primitive_value", this};
    ImportCacheItem get_processed_key{"get_processed_key", this};
    ImportCacheItem get_tail_thresholds{"get_tail_thresholds", this};
};

struct BatchBrenholdModule : ImportCacheItem {
    static constexpr const char *kPath = "zerin_halvo_utils.drift.batch.constraints.brenhold";
    BatchBrenholdModule() : ImportCacheItem(kPath) {}
    ImportCacheItem ColumnSketches{"ColumnSketches", this};
    ImportCacheItem UnifiedConstraintLearner{"UnifiedConstraintLearner", this};
    ImportCacheItem add_up_sketches{"add_up_sketches", this};
};

struct BatchColumnModule : ImportCacheItem {
    static constexpr const char *kPath = "zerin_halvo_utils.drift.batch.constraints.column";
    BatchColumnModule() : ImportCacheItem(kPath) {}
    ImportCacheItem DataColumn{"DataColumn", this};
};

struct BatchEntityModule : ImportCacheItem {
    static constexpr const char *kPath = "zerin_halvo_utils.drift.batch.constraints.entity";
    BatchEntityModule() : ImportCacheItem(kPath) {}
    ImportCacheItem DataConstraintSet{"DataConstraintSet", this};
};

// Only the module itself is cached.
struct BatchLearnerModule : ImportCacheItem {
    static constexpr const char *kPath = "zerin_halvo_utils.drift.batch.constraints.learner";
    BatchLearnerModule() : ImportCacheItem(kPath) {}
};

struct BatchLorvaneModule : ImportCacheItem {
    static constexpr const char *kPath = "zerin_halvo_utils.drift.batch.constraints.lorvane";
    BatchLorvaneModule() : ImportCacheItem(kPath) {}
    ImportCacheItem CategoricalNumericRangeConstraint{"CategoricalNumericRangeConstraint", this};
};

struct BatchMirrowenModule : ImportCacheItem {
    static constexpr const char *kPath = "zerin_halvo_utils.drift.batch.constraints.mirrowen";
    BatchMirrowenModule() : ImportCacheItem(kPath) {}
    ImportCacheItem CatCatDistributionConstraint{"CatCatDistributionConstraint", this};
};

struct BatchQuennickModule : ImportCacheItem {
    static constexpr const char *kPath = "zerin_halvo_utils.drift.batch.constraints.quennick";
    BatchQuennickModule() : ImportCacheItem(kPath) {}
    ImportCacheItem Range{"Range", this};
    ImportCacheItem merge_ranges{"merge_ranges", this};
};

struct BatchRostabelModule : ImportCacheItem {
    static constexpr const char *kPath = "zerin_halvo_utils.drift.batch.constraints.rostabel";
    BatchRostabelModule() : ImportCacheItem(kPath) {}
    ImportCacheItem NumericRangeConstraint{"NumericRangeConstraint", this};
};

struct BatchSallowmereModule : ImportCacheItem {
    static constexpr const char *kPath = "zerin_halvo_utils.drift.batch.constraints.sallowmere";
    BatchSallowmereModule() : ImportCacheItem(kPath) {}
    ImportCacheItem CategoricalDistributionConstraint{"CategoricalDistributionConstraint", this};
};

struct BatchUmberladeModule : ImportCacheItem {
    static constexpr const char *kPath = "zerin_halvo_utils.drift.batch.constraints.umberlade";
    BatchUmberladeModule() : ImportCacheItem(kPath) {}
    ImportCacheItem DataConstraint{"DataConstraint", this};
};

// The modules in this group share class names with the batch modules above, but each has its own
// path and its own entry. OnlineColumnModule's DataColumn and BatchColumnModule's DataColumn are
// loaded separately.
struct OnlineColumnModule : ImportCacheItem {
    static constexpr const char *kPath = "service.core.constraints.column";
    OnlineColumnModule() : ImportCacheItem(kPath) {}
    ImportCacheItem DataColumn{"DataColumn", this};
};

// Unlike BatchConstantsModule, ColumnType and ConstraintKind here are plain entries; their members
// are reached with .attr() on the returned handle.
struct OnlineConstantsModule : ImportCacheItem {
    static constexpr const char *kPath = "service.core.constraints.constants";
    OnlineConstantsModule() : ImportCacheItem(kPath) {}
    ImportCacheItem ColumnType{"ColumnType", this};
    ImportCacheItem ConstraintKind{"ConstraintKind", this};
    ImportCacheItem ConstraintName{"ConstraintName", this};
};

struct OnlineEntityModule : ImportCacheItem {
    static constexpr const char *kPath = "service.core.constraints.entity";
    OnlineEntityModule() : ImportCacheItem(kPath) {}
    ImportCacheItem DataConstraintSet{"DataConstraintSet", this};
};

struct OnlineLorvaneModule : ImportCacheItem {
    static constexpr const char *kPath = "service.core.constraints.lorvane";
    OnlineLorvaneModule() : ImportCacheItem(kPath) {}
    ImportCacheItem CategoricalNumericRangeConstraint{"CategoricalNumericRangeConstraint", this};
};

struct OnlineManagerModule : ImportCacheItem {
    static constexpr const char *kPath = "service.core.constraints.manager";
    OnlineManagerModule() : ImportCacheItem(kPath) {}
    ImportCacheItem DataConstraintMgr{"DataConstraintMgr", this};
};

struct OnlineMirrowenModule : ImportCacheItem {
    static constexpr const char *kPath = "service.core.constraints.mirrowen";
    OnlineMirrowenModule() : ImportCacheItem(kPath) {}
    ImportCacheItem CatCatDistributionConstraint{"CatCatDistributionConstraint", this};
};

struct OnlinePellardineModule : ImportCacheItem {
    static constexpr const char *kPath = "service.core.constraints.pellardine";
    OnlinePellardineModule() : ImportCacheItem(kPath) {}
    ImportCacheItem CategoricalNumericDistributionConstraint{"CategoricalNumericDistributionConstraint", this};
};

struct OnlineRostabelModule : ImportCacheItem {
    static constexpr const char *kPath = "service.core.constraints.rostabel";
    OnlineRostabelModule() : ImportCacheItem(kPath) {}
    ImportCacheItem NumericRangeConstraint{"NumericRangeConstraint", this};
};

struct OnlineSallowmereModule : ImportCacheItem {
    static constexpr const char *kPath = "service.core.constraints.sallowmere";
    OnlineSallowmereModule() : ImportCacheItem(kPath) {}
    ImportCacheItem CategoricalDistributionConstraint{"CategoricalDistributionConstraint", this};
};

struct OnlineTivernonModule : ImportCacheItem {
    static constexpr const char *kPath = "service.core.constraints.tivernon";
    OnlineTivernonModule() : ImportCacheItem(kPath) {}
    ImportCacheItem NumericDistributionConstraint{"NumericDistributionConstraint", this};
};

struct OnlineUmberladeModule : ImportCacheItem {
    static constexpr const char *kPath = "service.core.constraints.umberlade";
    OnlineUmberladeModule() : ImportCacheItem(kPath) {}
    ImportCacheItem DataConstraint{"DataConstraint", this};
};

// Seven function entries share this one module entry, which is imported once for all of them.
struct OnlineUtilModule : ImportCacheItem {
    static constexpr const char *kPath = "service.core.constraints.util";
    OnlineUtilModule() : ImportCacheItem(kPath) {}
    ImportCacheItem get_best_distribution{"get_best_distribution", this};
    ImportCacheItem get_min_max_buffer{"get_min_max_buffer", this};
    ImportCacheItem get_numeric_ranges{"get_numeric_ranges", this};
    ImportCacheItem get_primitive_value{"get_primitive_value", this};
    ImportCacheItem is_distribution_outlier{"is_distribution_outlier", this};
    ImportCacheItem is_min_max_outlier{"is_min_max_outlier", this};
    ImportCacheItem remove_outliers{"remove_outliers", this};
};

// DriftDetectionModel and DriftException are attribute entries; the first one reached imports the
// module.
struct CalvestaModule : ImportCacheItem {
    static constexpr const char *kPath = "service.core.entity.calvesta";
    CalvestaModule() : ImportCacheItem(kPath) {}
    ImportCacheItem DriftDetectionModel{"DriftDetectionModel", this};
    ImportCacheItem DriftException{"DriftException", this};
};

struct ExplainConfigModule : ImportCacheItem {
    static constexpr const char *kPath = "zerin_halvo_utils.explainability.entity.explain_config";
    ExplainConfigModule() : ImportCacheItem(kPath) {}
    ImportCacheItem ExplainConfig{"ExplainConfig", this};
};

// Only BINARY and REGRESSION get entries. Any other member of ProblemType is read with .attr() on
// ProblemType().
struct ExplainConstantsProblemType : ImportCacheItem {
    explicit ExplainConstantsProblemType(ImportCacheItem *parent) : ImportCacheItem("ProblemType", parent) {}
    ImportCacheItem BINARY{"BINARY", this};
    ImportCacheItem REGRESSION{"REGRESSION", this};
};
// ExplanationType and InputDataType are plain entries, while ProblemType is nested so that two of
// its members are cached.
struct ExplainConstantsModule : ImportCacheItem {
    static constexpr const char *kPath = "zerin_halvo_utils.explainability.entity.constants";
    ExplainConstantsModule() : ImportCacheItem(kPath) {}
    ImportCacheItem ExplanationType{"ExplanationType", this};
    ImportCacheItem InputDataType{"InputDataType", this};
    ExplainConstantsProblemType ProblemType{this};
};

// Ten attribute entries under one module entry; the first one reached imports the module for all
// of them.
struct ExplainResponseModule : ImportCacheItem {
    static constexpr const char *kPath = "zerin_halvo_utils.explainability.entity.explain_response";
    ExplainResponseModule() : ImportCacheItem(kPath) {}
    ImportCacheItem ContrastiveExplanation{"ContrastiveExplanation", this};
    ImportCacheItem ContrastiveExplanationSchema{"ContrastiveExplanationSchema", this};
    ImportCacheItem Error{"Error", this};
    ImportCacheItem ErrorTarget{"ErrorTarget", this};
    ImportCacheItem ExplanationFeature{"ExplanationFeature", this};
    ImportCacheItem LimeExplanation{"LimeExplanation", this};
    ImportCacheItem LimeExplanationSchema{"LimeExplanationSchema", this};
    ImportCacheItem PertinentNegative{"PertinentNegative", this};
    ImportCacheItem PertinentPositive{"PertinentPositive", this};
    ImportCacheItem Prediction{"Prediction", this};
};

struct TransactionModule : ImportCacheItem {
    static constexpr const char *kPath = "zerin_halvo_utils.explainability.entity.transaction";
    TransactionModule() : ImportCacheItem(kPath) {}
    ImportCacheItem Transaction{"Transaction", this};
};

struct FeatureObjectParserUtilModule : ImportCacheItem {
    static constexpr const char *kPath = "zerin_halvo_utils.explainability.utils.feature_object_parser_util";
    FeatureObjectParserUtilModule() : ImportCacheItem(kPath) {}
    ImportCacheItem FeatureObjectParserUtil{"FeatureObjectParserUtil", this};
};

struct NumberUtilModule : ImportCacheItem {
    static constexpr const char *kPath = "zerin_halvo_utils.explainability.utils.number_util";
    NumberUtilModule() : ImportCacheItem(kPath) {}
    ImportCacheItem NumberUtil{"NumberUtil", this};
};

struct VarnholmModule : ImportCacheItem {
    static constexpr const char *kPath = "zerin_halvo_utils.explainability.explainers.varnholm";
    VarnholmModule() : ImportCacheItem(kPath) {}
    ImportCacheItem BaseExplainer{"BaseExplainer", this};
};

struct FenmarshModule : ImportCacheItem {
    static constexpr const char *kPath = "zerin_halvo_utils.explainability.explainers.lime.fenmarsh";
    FenmarshModule() : ImportCacheItem(kPath) {}
    ImportCacheItem LimeTabularExplainer{"LimeTabularExplainer", this};
    ImportCacheItem LimeTabularResponse{"LimeTabularResponse", this};
};

struct OrrinsfellModule : ImportCacheItem {
    static constexpr const char *kPath = "zerin_halvo_utils.explainability.explainers.lime.regressors.orrinsfell";
    OrrinsfellModule() : ImportCacheItem(kPath) {}
    ImportCacheItem PositiveCoefficientsRegressor{"PositiveCoefficientsRegressor", this};
};

struct BaseModelModule : ImportCacheItem {
    static constexpr const char *kPath = "zerin_halvo_utils.explainability.explainers.contrastive.base_model";
    BaseModelModule() : ImportCacheItem(kPath) {}
    ImportCacheItem BaseModel{"BaseModel", this};
};

struct CemModule : ImportCacheItem {
    static constexpr const char *kPath = "zerin_halvo_utils.explainability.explainers.contrastive.cem";
    CemModule() : ImportCacheItem(kPath) {}
    ImportCacheItem Cem{"Cem", this};
};

struct HoltspurModule : ImportCacheItem {
    static constexpr const char *kPath = "zerin_halvo_utils.explainability.explainers.contrastive.holtspur";
    HoltspurModule() : ImportCacheItem(kPath) {}
    ImportCacheItem SingleFeatureCf{"SingleFeatureCf", this};
};

struct DornwickModule : ImportCacheItem {
    static constexpr const char *kPath = "zerin_halvo_utils.explainability.explainers.contrastive.dornwick";
    DornwickModule() : ImportCacheItem(kPath) {}
    ImportCacheItem ContrastiveTabularExplainer{"ContrastiveTabularExplainer", this};
};

struct ParamUtilsModule : ImportCacheItem {
    static constexpr const char *kPath = "zerin_halvo_utils.joblib.utils.param_utils";
    ParamUtilsModule() : ImportCacheItem(kPath) {}
    ImportCacheItem get{"get", this};
};

// Only the module; values from it are read with .attr() when needed.
struct FairnessConstantsModule : ImportCacheItem {
    static constexpr const char *kPath = "zerin_halvo_utils.fairness.batch.utils.constants";
    FairnessConstantsModule() : ImportCacheItem(kPath) {}
};

struct DateUtilModule : ImportCacheItem {
    static constexpr const char *kPath = "zerin_halvo_utils.fairness.batch.utils.date_util";
    DateUtilModule() : ImportCacheItem(kPath) {}
    ImportCacheItem DateUtil{"DateUtil", this};
};

struct SqlUtilsModule : ImportCacheItem {
    static constexpr const char *kPath = "zerin_halvo_utils.fairness.batch.utils.sql_utils";
    SqlUtilsModule() : ImportCacheItem(kPath) {}
    ImportCacheItem SQLUtils{"SQLUtils", this};
};

// Only the module itself is cached.
struct GarrowbyModule : ImportCacheItem {
    static constexpr const char *kPath = "service.runtime.indirect_bias.utils.garrowby";
    GarrowbyModule() : ImportCacheItem(kPath) {}
};

// Only the module itself is cached.
struct WendrakeModule : ImportCacheItem {
    static constexpr const char *kPath = "service.runtime.indirect_bias.utils.wendrake";
    WendrakeModule() : ImportCacheItem(kPath) {}
};

}  // namespace import_cache

// Every module the native layer imports, by the name it is reached as.
struct ImportCache {
    // Members are constructed in declaration order, but construction only stores names and parent
    // pointers, so creating the cache imports nothing. Each module loads on the first call that
    // reaches it, in whatever order code asks.
    import_cache::AbcModule abc;
    import_cache::AstModule ast;
    import_cache::AtexitModule atexit;
    import_cache::BuiltinsModule builtins;
    import_cache::CollectionsModule collections;
    // Dotted paths become underscores in member names; the path itself is each struct's kPath.
    import_cache::CollectionsAbcModule collections_abc;
    import_cache::ConcurrentFuturesModule concurrent_futures;
    import_cache::CopyModule copy;
    import_cache::DatetimeModule datetime;
    import_cache::DecimalModule decimal;
    // The underscore is there because enum is a C++ keyword; the path held is still enum.
    import_cache::EnumModule enum_;
    import_cache::FractionsModule fractions;
    import_cache::InspectModule inspect;
    import_cache::IoModule io;
    import_cache::ItertoolsModule itertools;
    import_cache::JsonModule json;
    import_cache::LoggingModule logging;
    import_cache::MathModule math;
    import_cache::NumbersModule numbers;
    // operator is a C++ keyword, hence the suffix; the module imported is operator.
    import_cache::OperatorModule operator_;
    import_cache::OsModule os;
    // Cached separately from os, so `imports().os_path()` imports by the dotted path rather than
    // reading os.path from the os entry.
    import_cache::OsPathModule os_path;
    import_cache::PickleModule pickle;
    import_cache::SignalModule signal;
    import_cache::StatisticsModule statistics;
    import_cache::SysModule sys;
    import_cache::TarfileModule tarfile;
    import_cache::ThreadingModule threading;
    import_cache::TimeModule time;
    import_cache::TypingModule typing;
    import_cache::UuidModule uuid;
    import_cache::WarningsModule warnings;
    // Named with a zh prefix to keep it apart from the standard warnings member just above.
    import_cache::ZhWarningsModule zh_warnings;
    import_cache::CvxpyModule cvxpy;
    import_cache::CvxpyScopesModule cvxpy_scopes;
    import_cache::JenkspyModule jenkspy;
    import_cache::LimeTabularModule lime_tabular;
    // numpy and numpy_random are independent entries; loading one does not fill the other.
    import_cache::NumpyModule numpy;
    import_cache::NumpyRandomModule numpy_random;
    import_cache::PandasModule pandas;
    import_cache::PandasApiTypesModule pandas_api_types;
    // The four pyarrow members are loaded independently, each by its own path.
    import_cache::PyarrowModule pyarrow;
    import_cache::PyarrowComputeModule pyarrow_compute;
    import_cache::PyarrowLibModule pyarrow_lib;
    import_cache::PyarrowTypesModule pyarrow_types;
    import_cache::Py4jJavaGatewayModule py4j_java_gateway;
    import_cache::Py4jProtocolModule py4j_protocol;
    import_cache::PysparkModule pyspark;
    import_cache::SparkErrorsModule spark_errors;
    import_cache::SparkFeatureModule spark_feature;
    import_cache::SparkFunctionsModule spark_functions;
    import_cache::SparkParamModule spark_param;
    import_cache::SparkPandasTypesModule spark_pandas_types;
    import_cache::SparkSqlModule spark_sql;
    import_cache::SparkTypesModule spark_types;
    import_cache::ScipySparseModule scipy_sparse;
    import_cache::SklearnModule sklearn;
    import_cache::SklearnEnsembleModule sklearn_ensemble;
    import_cache::SklearnGbLossesModule sklearn_gb_losses;
    import_cache::SklearnExtmathModule sklearn_extmath;
    import_cache::SklearnLinearModelModule sklearn_linear_model;
    import_cache::SklearnMetricsModule sklearn_metrics;
    import_cache::SklearnModelSelectionModule sklearn_model_selection;
    import_cache::SklearnPreprocessingModule sklearn_preprocessing;
    import_cache::TqdmModule tqdm;
    // The batch members here and the online ones below are separate module structs, even where
    // their classes share names.
    import_cache::BatchConstantsModule batch_constants;
    import_cache::BatchConstraintUtilsModule batch_constraint_utils;
    import_cache::BatchBrenholdModule batch_brenhold;
    import_cache::BatchColumnModule batch_column;
    import_cache::BatchEntityModule batch_entity;
    import_cache::BatchLearnerModule batch_learner;
    import_cache::BatchLorvaneModule batch_lorvane;
    import_cache::BatchMirrowenModule batch_mirrowen;
    import_cache::BatchQuennickModule batch_quennick;
    import_cache::BatchRostabelModule batch_rostabel;
    import_cache::BatchSallowmereModule batch_sallowmere;
    import_cache::BatchUmberladeModule batch_umberlade;
    import_cache::OnlineColumnModule online_column;
    import_cache::OnlineConstantsModule online_constants;
    import_cache::OnlineEntityModule online_entity;
    import_cache::OnlineLorvaneModule online_lorvane;
    import_cache::OnlineManagerModule online_manager;
    import_cache::OnlineMirrowenModule online_mirrowen;
    import_cache::OnlinePellardineModule online_pellardine;
    import_cache::OnlineRostabelModule online_rostabel;
    import_cache::OnlineSallowmereModule online_sallowmere;
    import_cache::OnlineTivernonModule online_tivernon;
    import_cache::OnlineUmberladeModule online_umberlade;
    import_cache::OnlineUtilModule online_util;
    import_cache::CalvestaModule calvesta;
    import_cache::ExplainConfigModule explain_config;
    import_cache::ExplainConstantsModule explain_constants;
    import_cache::ExplainResponseModule explain_response;
    import_cache::TransactionModule transaction;
    import_cache::FeatureObjectParserUtilModule feature_object_parser_util;
    import_cache::NumberUtilModule number_util;
    import_cache::VarnholmModule varnholm;
    import_cache::FenmarshModule fenmarsh;
    import_cache::OrrinsfellModule orrinsfell;
    import_cache::BaseModelModule base_model;
    import_cache::CemModule cem;
    import_cache::HoltspurModule holtspur;
    import_cache::DornwickModule dornwick;
    import_cache::ParamUtilsModule param_utils;
    import_cache::FairnessConstantsModule fairness_constants;
    import_cache::DateUtilModule date_util;
    import_cache::SqlUtilsModule sql_utils;
    // Members with no attributes of their own are reached only as the module, through operator().
    import_cache::GarrowbyModule garrowby;
    import_cache::WendrakeModule wendrake;
};

// The cache of this extension module, created on first use and never destroyed.
ImportCache &imports();

// ---------------------------------------------------------------------------
// The extension module's own objects
// ---------------------------------------------------------------------------

// Remembers the module being initialised as this extension module's own
// (call first in its PYBIND11_MODULE body). Kept for the process.
void bind_own_module(py::module_ &module);
// The module given to bind_own_module.
py::handle own_module();
// The current value of the module's global `name`, looked up at each call (a
// caller that replaces it sees its replacement); NameError when unbound.
py::object own_global(const char *name);
// An object the module made at initialisation (a class, an exception type, a
// function its code compares with), kept under `name` for its native code:
// unlike the module global, a caller cannot replace it. own(name) is a
// SystemError for a name never kept.
void keep_own(const char *name, py::handle object);
// Searches the kept pairs in order, comparing each std::string key with name by content. The
// returned handle is borrowed: the kept list holds its reference until keep_own stores a new
// object under the same name, which decrements the old one.
py::handle own(const char *name);
// Whether an object is kept under `name` (for what common code keeps on
// first use).
bool is_own(const char *name);

}  // namespace zh

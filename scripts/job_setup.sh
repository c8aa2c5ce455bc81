# Sourced by the scripts that build. build_setup sets `jobs`, the number of compile and test jobs
# (ZEB_JOBS, by default the cores this process may run on, so `taskset` narrows it too), and the
# array `launcher`: ccache as compiler launcher when it is installed, with the paths of the
# checkout hashed relative to it, so that a clone in another folder reuses the objects of this one.
# job_setup <variable> <job name> does that for the extra jobs of scripts/test.sh (the sanitizer
# job, the fuzz targets) after the switch that skips the job and the packages.
build_setup() {
    jobs=${ZEB_JOBS:-$(nproc)}
    if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
        echo "ZEB_JOBS wants a number of jobs, got '$jobs'" >&2
        exit 2
    fi
    launcher=()
    if command -v ccache >/dev/null; then
        export CCACHE_BASEDIR=$PWD
        # Debug information names the folder a file was compiled in; leaving it out of the hash
        # lets the sanitizer and fuzz builds of a new clone hit the cache as well.
        export CCACHE_NOHASHDIR=1
        launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    fi
}

job_setup() {
    local value="${!1:-1}"
    case "${value,,}" in
        0 | off | false | no)
            echo "$2 skipped ($1=$value)"
            exit 0
            ;;
    esac
    bash scripts/install_deps.sh
    build_setup
}

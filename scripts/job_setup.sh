# Sourced by scripts/sanitize.sh and scripts/fuzz.sh, the extra jobs of scripts/test.sh: the
# switch that skips the job, the packages, and ccache as compiler launcher when it is installed.
# Usage: job_setup <variable> <job name>; sets the array `launcher`.
job_setup() {
    local value="${!1:-1}"
    case "${value,,}" in
        0 | off | false | no)
            echo "$2 skipped ($1=$value)"
            exit 0
            ;;
    esac
    bash scripts/install_deps.sh
    launcher=()
    if command -v ccache >/dev/null; then
        launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    fi
}

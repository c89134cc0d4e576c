pragma Singleton
import QtQuick

// The app's one dark theme: colours, type and the durations the screens share.
QtObject {
    readonly property color background: "#07090D"
    readonly property color backgroundTop: "#0E1320"
    readonly property color surface: "#12161F"
    readonly property color card: "#151A24"
    readonly property color cardBorder: "#232A37"
    readonly property color hairline: "#1E2430"
    readonly property color textPrimary: "#FFFFFF"
    readonly property color textSecondary: "#8E8E93"
    readonly property color textDim: "#636366"
    readonly property color accent: "#34C759"
    readonly property color danger: "#FF6961"
    // Around the control that keyboard focus is on.
    readonly property color focusRing: "#8AB4FF"

    readonly property string fontFamily: "Inter"
    readonly property string iconFamily: "Material Icons"

    readonly property int fast: 200
    readonly property int medium: 300
    readonly property int pageChange: 420
}
